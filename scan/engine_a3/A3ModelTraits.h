// What the A3 devices of each platform type do differently in a scan job:
// one row per platform type instead of type comparisons spread over the
// engine.
#pragma once

struct A3ModelTraits {
    unsigned char platformType;
    // The paper query sends the scan source (second form); the idle query
    // then reports paper whenever that source is not 0.
    bool paperQueryWithSource;
    // The job starts by resetting the device's job settings.
    bool resetSettingsAtJob;
    // The job block starts from the device's own settings...
    bool readSettingsAtJob;
    // ...which are cleared again after the push-scan values were taken.
    bool clearReadSettings;
    // The automatic-source probe starts from the device's own settings.
    bool readSettingsInProbe;
    // The caller's thread sends the cancel request itself (otherwise the
    // scan thread does, at its next pass).
    bool cancelFromCaller;
    // An abort message carries a reason (the four bytes at offset 12).
    bool abortReasons;
    // Raw colour chunks come in device layouts that are converted.
    bool convertsRawChunks;
    // The second pass of a manual-duplex job arrives upside down.
    bool secondPassUpsideDown;
    // A push scan reports each page's size (push scans with a custom size,
    // device values for side-by-side and document type).
    bool pushReportsSize;

    // Scan area and parameters.
    // The narrower frame of the A4 models (8.5 inch wide).
    bool narrowArea;
    // Mixed sizes are refused on the flatbed and the automatic source.
    bool mixedSizeRefusedOffFeeder;
    // Mixed sizes work on the flatbed and the automatic source too, and the
    // caller's MixedSize value is passed on as it is (elsewhere it is 1).
    bool mixedSizeOnFlatbed;
    // Scan widths are multiples of 32 pixels (not on the card-scan models).
    bool widthRound32;
    // The colour correction goes to the device as its document type.
    bool colourCorrectionToDevice;
    // A card scan (AutoSize 2) sets the device's card-scan mode (on other
    // types only the card-scan models do).
    bool cardScanMode;
    // The device knows the media types 32 to 35.
    bool extraMediaTypes;
    // Raw flatbed pages at 1200 dpi get a device-side pool for the whole
    // flatbed.
    bool largeRawFlatbedPool;
    // Some models of the type are card-scan models / long-flatbed models /
    // take their sources from model lists.
    bool cardScanModels;
    bool longFlatbedModels;
    bool sourcesByModelList;
    // The device's source code for a duplex feeder job.
    unsigned char duplexSource;
    // Smallest feeder page and longest feeder window (1/100 inch; the
    // window limit of the wide models).
    short feederMinWidth;
    short feederMinLength;
    short feederBottomLimit;
    // The resolution the device scans at for a requested 75, 100, 150 and
    // 200 dpi, and for 1200 and 2400 dpi on the flatbed (the feeder scans
    // those at 600); a device resolution other than the requested one is
    // scaled in software.
    short deviceRes75;
    short deviceRes100;
    short deviceRes150;
    short deviceRes200;
    short flatbedRes1200;
    short flatbedRes2400;

    // The ability block the front end is given (GetDeviceAbility) differs
    // from the defaults in these values. narrowArea also gives the 8.5 inch
    // frame (flatbed 21590 x 29700, feeder 21590 x 35560 in 1/100 mm) and
    // longFlatbedModels the longer flatbed of those models.
    // The source mask; 0 keeps the one the model lists gave.
    unsigned char abilitySourceMask;
    unsigned char ability23;
    unsigned short abilityMaxResolution;
    // Positions 40, 42 and 44; -1 keeps the value the model lists gave.
    short ability40;
    short ability42;
    short ability44;
    // Further source and position corrections by model lists (the A4
    // models of platform type 15).
    bool abilityModelCorrections;
};

// The row of a platform type; an all-false row for other types.
const A3ModelTraits& A3Traits(unsigned char platformType);

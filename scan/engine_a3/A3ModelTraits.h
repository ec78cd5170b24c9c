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
};

// The row of a platform type; an all-false row for other types.
const A3ModelTraits& A3Traits(unsigned char platformType);

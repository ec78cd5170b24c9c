// Creates the engine that a device's platform type selects.
#pragma once

class IScanner;

class ScannerFactory {
public:
    // Returns a new engine for the platform type, or nullptr when no engine
    // serves it (or memory is short).
    static IScanner* Create(unsigned char platformType);
};

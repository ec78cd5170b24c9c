// The steps of the job road that media handling, PJL building, PDF
// conversion, the output writers and the printer-status threads provide.
// The road calls them in its fixed order; which ones run depends on the
// printer family and the content type.
#pragma once

#include <cstddef>
#include <string>

class JobStages {
public:
    virtual ~JobStages() = default;

    // Sets g_jobState.is_ubuntu_2404_osinfo to 1 on Ubuntu 24.04. The answer
    // may be true while the flag stays 0 (os-release unreadable); the flag
    // is what the writers go by.
    virtual bool is_Ubuntu_2404_System() = 0;
    // Page size in points from the PageSize option; 0 when unknown.
    virtual void checkmediasize(const char* options, int& width, int& height) = 0;
    // First page box [x0 y0 x1 y1] of the job file; false when not found.
    virtual bool Getmediasize(const std::string& jobFile, double box[4]) = 0;
    virtual bool isSupportCustomPageSize(const char* options, const std::string& jobFile, bool a3Allowed) = 0;
    // Paper PJL line(s) for the family (at most 119 characters).
    virtual std::string GetmediasizePJL(const char* options, const std::string& jobFile) = 0;
    virtual bool ispinPrint(const char* options) = 0;
    // Locked pin printing asked with a PIN that cannot be sent: the name of
    // the offending PIN option; empty when there is none.
    virtual std::string UnsendablePinOption(const char* options) = 0;
    virtual bool isBorderlessPrint(const char* options, std::string& paper) = 0;
    virtual bool isA5PageSize(const char* options, const std::string& jobFile) = 0;
    virtual bool Isneedaddemptypage(const std::string& jobFile, const char* options, int copies) = 0;
    // PDF to PostScript; on success (1) jobFile names the converted file.
    // Below 0 on failure.
    virtual int pdf2ps(char** argv, std::string& jobFile) = 0;
    // Turns every second page of a long-edge duplex PDF job; jobFile names
    // the result. False, after an "ERROR:" line, when the turn failed.
    virtual bool CreatRotateDuplex(const char* options, std::string& jobFile) = 0;
    // The /PaintType fix-up from inFile into outFile; false on failure.
    virtual bool replac_section(const std::string& inFile, const std::string& outFile) = 0;
    // Writer of every family except KQ3307; false when the job could not be
    // written.
    virtual bool WritePSdataToStdout(const std::string& jobFile, char** argv) = 0;
    // Cancel cut on one chunk of a cancelled job: writes what belongs to the
    // printer and returns true when the output is complete; false leaves the
    // chunk to the caller.
    virtual bool find_pageend(const unsigned char* chunk, size_t length) = 0;
    // Body of the keep-alive thread; returns once g_bdummyEnd is set.
    virtual void dummy_send_tread(const std::string& deviceUri) = 0;
};

// Byte-stream interface between the engines and a scanner: exact reads and
// writes over USB bulk pipes or TCP.
#pragma once

#include "ScanUtil.h"
#include "tagDevice.h"

class ITStream {
public:
    ITStream() = default;
    virtual ~ITStream() = default;

    virtual unsigned int Open(tagDevice* dev) = 0;
    virtual unsigned int Close() = 0;
    // Read or write up to length bytes; count receives the bytes moved.
    virtual unsigned int Read(char* buffer, unsigned int length, unsigned int* count) = 0;
    virtual unsigned int Write(char* buffer, unsigned int length, unsigned int* count) = 0;
    // Exact forms: 0 only when exactly length bytes moved; otherwise 1 (device
    // gone) or 2 (transfer failure).
    virtual unsigned int Read(char* buffer, unsigned int length) = 0;
    virtual unsigned int Write(char* buffer, unsigned int length) = 0;
    virtual unsigned int SetMFPTimeOut(int seconds) = 0;
    // Ends the connection from another thread (a device that goes on after
    // its job was stopped): a read or write in progress returns soon with
    // an error, and so does every later one until Close.
    virtual void Abort() {}
    // The clock of the stream's waits and time-outs (its engine's, handed
    // down by the protocol layer); a stream without waits ignores it.
    virtual void SetClock(const ScanClock&) {}

    ITStream(const ITStream&) = delete;
    ITStream& operator=(const ITStream&) = delete;
};

// The handles lld_open_device gave out in this process, and the calls in
// progress on each. A handle that is not open (never opened, closed
// already, or another thread is closing it) is refused before any engine is
// touched, so that a careless front end (a second close, two threads
// closing at once, a call after the close) gets an error code instead of an
// engine that is gone. Closing waits for the calls in progress on the
// handle before the engine is deleted.
//
// Each handle remembers the process that opened it: at the process's exit
// the handles it left open are closed (their jobs stopped, their threads
// joined, their page files removed), but a forked child that inherited
// handles and ends with exit() touches none of them; they belong to the
// parent, whose job goes on over the same connection and page files.
#pragma once

#include "lld.h"

class IScanner;

class OpenHandles {
public:
    // A call on a handle: Engine() is the handle's engine while the call
    // lasts, or nullptr when the handle is not open or is being closed.
    class Call {
    public:
        explicit Call(DeviceHandle handle);
        ~Call();
        IScanner* Engine() const { return m_engine; }

        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

    private:
        IScanner* m_engine;
    };

    // Records a handle opened by this process.
    static void Add(IScanner* engine);
    // Starts closing a handle: its engine, or nullptr when the handle is not
    // open or another thread is closing it. From now on new calls on the
    // handle are refused.
    static IScanner* BeginClose(DeviceHandle handle);
    // The engine refused to close (a close from its own thread): the handle
    // is open again.
    static void CloseRefused(IScanner* engine);
    // Forgets a closed handle once the calls in progress on it have ended;
    // the engine can be deleted then.
    static void Remove(IScanner* engine);
};

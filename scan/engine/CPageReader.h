// The front end's page reading (ReadScanData) of every engine: the page
// descriptions, image data, page ends and the job end taken from the
// application-side pool, and the engine's error state turned into result
// codes. The engines differ in a few rules (Policy) and in their log texts;
// the engine's state is reached through Engine.
#pragma once

#include "CDataPoolFile.h"

#include <atomic>
#include <functional>
#include <mutex>

class CPageReader {
public:
    // One reader at a time on a handle: front ends that read from several
    // threads get each piece of a page once. Once the job has ended, every
    // further read, by any reader, reports the job's end again (the job's
    // answers do not change any more). The engine's own threads never take
    // the gate: a reader holds it while it waits for them.
    class Gate {
    private:
        friend class CPageReader;
        std::mutex m_mutex;
    };

    // What the reading uses of its engine.
    struct Engine {
        CDataPoolFile& pool;
        const std::atomic<int>& state;  // 4 stopped, 5 closed
        const std::atomic<bool>& cancel;
        const std::atomic<unsigned>& pageNum;  // pages begun by the data-adjust thread
        std::atomic<unsigned>& readPages;      // pages the front end has finished
        std::atomic<int>& lineBytes;           // bytes per line of the page being read, 0 unknown
        int& getCount;                         // paces the log lines of the reads
        int& notReadyCount;
        std::function<int()> lastError;
        std::function<bool(int)> recordError;  // only while none is recorded
        std::function<void(int)> setLastError;
        std::function<void(int)> dataPathFailure;  // records, keeps and cancels
        std::function<void()> waitAppPool;         // one poll interval, ended early by progress
        // True while the data-adjust thread may still deliver pages of
        // what the device sent (they are read before the job's error).
        std::function<bool()> stillDelivering;
        Gate& gate;
    };

    // The engine's log lines: prefix is the engine's class name in the lines
    // all engines share; the others differ in their wording.
    struct Texts {
        const char* prefix;
        const char* cancelled;     // nullptr unless Policy::cancelAnswersAtOnce
        const char* unexpected;    // %d
        const char* returnError;   // %d
        const char* eofMore;       // the front end asked for more than the page holds
        const char* eofNone;       // no data in the pool
        const char* infoSending;   // nullptr: none
        const char* infoShort;     // %d %d (size, description size)
        const char* infoDetail;    // nullptr: none; w, h, bits, resolution, data type
        const char* notReady;      // %d %d
        const char* gotData;       // %d %d
        const char* waitError;     // nullptr: none; %d
        const char* waitTimes;     // %d %d (after a page end)
        const char* waitAfterEof;  // %d
        const char* noMemory;      // pool answer 14 (Policy::poolFailuresAnswered)
        const char* noSpace;       // pool answer 13 or 12
        const char* noSpaceAbort;
    };

    struct Policy {
        // After a cancel every answer is the job's error at once.
        bool cancelAnswersAtOnce;
        // A page end found by a read waits for the next page (or the job
        // end) before it is answered; otherwise 241 comes at once and the
        // next call finds what follows.
        bool pageEndWaitsForNextPage;
        // The wait after a page end also ends at a cancel.
        bool pageEndWaitStopsOnCancel;
        // The pool's answers 14 and 12 are the job's errors (13 always is).
        bool poolFailuresAnswered;
        // A page description starts the log pacing counts again.
        bool infoRestartsCounts;
        // The not-ready line is logged on the first of every 20 (else on
        // the other 19).
        bool notReadyLogFirst;
        Texts texts;
    };

    static int Read(const Engine& engine, const Policy& policy, unsigned char* buffer, int size, unsigned* read);

private:
    static int ReadOne(const Engine& engine, const Policy& policy, unsigned char* buffer, int size, unsigned* read);
    static int WaitAfterPageEnd(const Engine& engine, const Policy& policy, int size, bool afterGet);
};

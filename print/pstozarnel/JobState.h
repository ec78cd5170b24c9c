// State of the one job a filter process handles, shared by the road, the
// writers and the helper threads.
#pragma once

#include <atomic>
#include <string>

struct JobState {
    // Set by the SIGTERM handler or the cancel-status thread; only 0 -> 1.
    std::atomic<int> job_canceled{0};
    // Stop request of the keep-alive thread; only 0 -> 1.
    std::atomic<unsigned char> g_bdummyEnd{0};
    static_assert(std::atomic<int>::is_always_lock_free, "signal handler needs a lock-free flag");

    // Family flags.
    unsigned char iskq2275 = 0;
    unsigned char isvj5468 = 0;
    unsigned char iskq6634 = 0;
    unsigned char iskq5581 = 0;
    unsigned char iskq8846 = 0;

    // Page size in points for the line-mode rewrite; 0 = unknown.
    int width = 0;
    int height = 0;
    unsigned char iscollate = 0;
    int copies = 0;
    unsigned char is5581collate = 0;
    unsigned char IsBorderlessPrint = 0;
    unsigned char isA5Page = 0;
    unsigned char flagpinprint = 0;
    unsigned char addemptypage = 0;
    std::string pageSizePJL;  // at most 119 characters
    int is_ubuntu_2404_osinfo = 0;

    // Back to the state at process start (for tests running several jobs).
    void Reset();
};

extern JobState g_jobState;

// Whether the job is PDF: "FINAL_CONTENT_TYPE" contains "pdf" (letter case
// ignored). Logs "CONTENT_TYPE" first.
bool is_pdf_content_type();

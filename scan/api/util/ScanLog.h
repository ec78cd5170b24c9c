// The library's debug log: one line per call, prefixed with the local time.
#pragma once

#include <pthread.h>

extern int g_LogLever;
extern char* g_pLogPath;
extern char g_LogPathStr[1024];
extern char debug_str[1024];
extern pthread_mutex_t mtx_log;

// Default log file used when no path is set or the set path cannot be opened.
#define SCANLLD_DEFAULT_LOG "/tmp/scanlld_debug.log"

void scani_set_log_lever(int level, char* path);
void scani_debug_msg(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void scani_debug_ndebug(const char* fmt, ...);
void ErrorMsg(char*);

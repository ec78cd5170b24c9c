// What the cancel-status thread needs to find the printer and this job:
// the device URI, the job id and the host name the printer records as the
// job's owner. Filled before the thread starts and only read afterwards.
#pragma once

#include <cstddef>
#include <cstdint>

struct cancel_query_arg {
    char uri[512];
    int32_t jobid;
    char jobowner[512];
};
static_assert(offsetof(cancel_query_arg, uri) == 0, "device URI first");
static_assert(offsetof(cancel_query_arg, jobid) == 512, "job id after the URI");
static_assert(offsetof(cancel_query_arg, jobowner) == 516, "owner host name last");
static_assert(sizeof(cancel_query_arg) == 1028, "record size");

/*
 * Holds the one job record of the process and tells from the environment whether the job is PDF.
 */
#include "JobState.h"

#include "FilterLog.h"
#include "TextUtil.h"

#include <cstdlib>

JobState g_jobState;

// The atomics make JobState impossible to assign as a whole, so the fields are reset one by one; a
// field added to the struct needs a line here too.
void JobState::Reset()
{
    job_canceled.store(0);
    g_bdummyEnd.store(0);
    iskq2275 = isvj5468 = iskq6634 = iskq5581 = iskq8846 = 0;
    width = height = 0;
    iscollate = 0;
    copies = 0;
    is5581collate = IsBorderlessPrint = isA5Page = flagpinprint = addemptypage = 0;
    pageSizePJL.clear();
    is_ubuntu_2404_osinfo = 0;
}

bool is_pdf_content_type()
{
    const char* contentType = std::getenv("CONTENT_TYPE");
    FilterLog::Printf("CONTENT_TYPE = %s\n", FilterLog::Escape(contentType != nullptr ? contentType : "").c_str());
    const char* finalType = std::getenv("FINAL_CONTENT_TYPE");
    return finalType != nullptr && ContainsNoCase(finalType, "pdf");
}

// pstoZarnel: CUPS filter for PostScript and PDF jobs of Zarnel printers.
// Built a second time as pstoZarnelB with ZRL_PJL_SECOND_FORM, which selects
// the second form of the job-name and job-password PJL lines.
#include "DeviceIdQuery.h"
#include "FilterStages.h"
#include "JobRoad.h"
#include "PrinterIdentity.h"

int main(int argc, char** argv)
{
#ifdef ZRL_PJL_SECOND_FORM
    const bool secondPjlForm = true;
#else
    const bool secondPjlForm = false;
#endif
    FilterStages stages(secondPjlForm);
    PrinterIdentity identity;
    DeviceIdQuery query;
    JobRoad road(stages, identity, query);
    return road.Run(argc, argv);
}

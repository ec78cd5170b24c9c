// pstoZarnel: CUPS filter for PostScript and PDF jobs of Zarnel printers.
#include "DeviceIdQuery.h"
#include "JobRoad.h"
#include "PassThroughStages.h"
#include "PrinterIdentity.h"

int main(int argc, char** argv)
{
    PassThroughStages stages;
    PrinterIdentity identity;
    DeviceIdQuery query;
    JobRoad road(stages, identity, query);
    return road.Run(argc, argv);
}

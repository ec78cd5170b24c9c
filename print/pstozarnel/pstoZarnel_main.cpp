// pstoZarnel: CUPS filter for PostScript and PDF jobs of Zarnel printers.
#include "DeviceIdQuery.h"
#include "FilterStages.h"
#include "JobRoad.h"
#include "PrinterIdentity.h"

int main(int argc, char** argv)
{
    FilterStages stages;
    PrinterIdentity identity;
    DeviceIdQuery query;
    JobRoad road(stages, identity, query);
    return road.Run(argc, argv);
}

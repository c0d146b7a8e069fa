// The tables that pack, build and inspect print on standard output.
#ifndef VELK_TOOLS_CLI_TABLES_H
#define VELK_TOOLS_CLI_TABLES_H

#include "tools/container/pack.h"

// The ten files, their sizes and compressed sizes, and the payload's size
// and CRC-32.
void PrintPayloadTable(const PackedPayload& payload);

#endif

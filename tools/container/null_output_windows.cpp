/*
 * Opens the Windows NUL device for writing, to discard decoded output.
 */
#include "tools/container/null_output.h"

FILE* OpenNullOutput()
{
    return fopen("NUL", "wb");
}

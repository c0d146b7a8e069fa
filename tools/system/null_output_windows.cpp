/*
 * Opens Windows' NUL device in binary mode, so writes vanish.
 */
#include "tools/system/null_output.h"

FILE* OpenNullOutput()
{
    return fopen("NUL", "wb");
}

/*
 * Runs the merge, then ends with status 0 even if the last write-out of buffered text fails.
 */
#include "merge.h"
#include "runtime.h"

void ToolRun() {
    MergeRun();
    EndRunWithProductStored(0);
}

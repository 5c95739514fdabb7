#include "merge.h"
#include "runtime.h"

void ProgramRun() { MergeRun(); }

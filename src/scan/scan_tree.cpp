#include "scan/scan_walk.h"

ScanResult scan_tree(ScanWalk* walk, const char* path)
{
    ScanResult result;
    Walker walker;
    if (!walker_start(&walker, path, walk->limit))
        return result;
    result.listed = true;
    walk->counters->directories += 1;
    ReadBuffer digest_buffer;
    CompareBuffers compare_buffers;
    WalkStep step;
    while (walker_next(&walker, &step)) {
        if (step.kind == STEP_FILE)
            digest_file(&step.directory->handle.value, step.name.c_str(), step.path.c_str(), walk->own_files,
                        &digest_buffer, &step.digest);
        if (step_apply(walk, step, &compare_buffers))
            result.files += 1;
        step.directory.reset();  // a directory the walk has left closes now
    }
    return result;
}

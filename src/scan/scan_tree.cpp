#include "scan/scan_walk.h"

// Shows how far the walk has come on the terminal's status line, if there is one.
static void progress_show(const ScanWalk* walk, const WalkStep& step, bool counted)
{
    ProgressState* progress = platform_progress();
    if (progress == nullptr)
        return;
    if (counted) {
        progress->files += 1;
        progress->bytes += step.digest.identity.size;
    }
    progress->duplicates = static_cast<uint64_t>(walk->counters->duplicates);
    progress->deleted = static_cast<uint64_t>(walk->counters->deleted);
    if (step.directory)
        progress->where = step.directory->path;
    platform_progress_tick();
}

ScanResult scan_tree(ScanWalk* walk, const char* path)
{
    ScanResult result;
    Walker walker;
    if (!walker_start(&walker, path, walk->limit))
        return result;
    result.listed = true;
    walk->counters->directories += 1;
    platform_progress_begin(PROGRESS_WALK, path);
    ReadBuffer digest_buffer;
    CompareBuffers compare_buffers;
    WalkStep step;
    while (walker_next(&walker, &step)) {
        if (step.kind == STEP_FILE)
            digest_file(&step.directory->handle.value, step.name.c_str(), step.path.c_str(), walk->own_files,
                        &digest_buffer, &step.digest);
        bool counted = step_apply(walk, step, &compare_buffers);
        if (counted)
            result.files += 1;
        progress_show(walk, step, counted);
        step.directory.reset();  // a directory the walk has left closes now
    }
    return result;
}

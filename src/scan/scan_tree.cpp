#include "scan/digest_pipeline.h"
#include "scan/scan_walk.h"

namespace {

// Shows how far the walk has come on the terminal's status line, if there is one.
void progress_show(const ScanWalk* walk, const WalkStep& step, bool counted, bool from_cache)
{
    ProgressState* progress = platform_progress();
    if (progress == nullptr)
        return;
    progress->cache_used = walk->cache != nullptr;
    if (counted) {
        progress->files += 1;
        progress->bytes += step.digest.identity.size;
        if (from_cache)
            progress->from_cache += 1;
    }
    progress->duplicates = static_cast<uint64_t>(walk->counters->duplicates);
    progress->deleted = static_cast<uint64_t>(walk->counters->deleted);
    progress->duplicate_bytes = walk->counters->duplicate_bytes;
    progress->freed_bytes = walk->counters->freed_bytes;
    if (step.directory)
        progress->where = step.directory->path;
    platform_progress_tick();
}

}  // namespace

ScanResult scan_tree(ScanWalk* walk, const char* path)
{
    ScanResult result;
    Walker walker;
    walker.volumes = walk->cache != nullptr;
    if (!walker_start(&walker, path, walk->limit))
        return result;
    result.listed = true;
    walk->counters->directories += 1;
    platform_progress_begin(PROGRESS_WALK, walker.stack.front().directory->path.c_str());
    DigestPipeline* pipeline = pipeline_start(walk);
    if (pipeline == nullptr) {
        fprintf(stderr, "failed to scan the path: %s\n",
                error_reason(platform_error_no_memory(), name_shown(path)).c_str());
        return result;
    }
    CompareBuffers compare_buffers;
    // Files are digested ahead on every thread; their effects are applied
    // here, one at a time in walk order, the same for one thread or many.
    const WalkStep* step = nullptr;
    while ((step = pipeline_next(pipeline, &walker)) != nullptr) {
        bool counted = step_apply(walk, *step, &compare_buffers);
        if (counted)
            result.files += 1;
        bool from_cache = walk->cache != nullptr && step_cache_note(walk, *step);
        progress_show(walk, *step, counted, from_cache);
    }
    pipeline_stop(pipeline);
    return result;
}

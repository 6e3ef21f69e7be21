#include "scan/scan_walk.h"

#include <cstring>

namespace {

bool identity_in(const FileIdentity& identity, const std::vector<FileIdentity>& files)
{
    for (const FileIdentity& file : files)
        if (file.device == identity.device && file.inode == identity.inode)
            return true;
    return false;
}

// Takes the digest of step from the cache when the cache holds the file as
// it is now: found by the inode the listing gave, then looked at (not read)
// to see that its size and times are still those of the entry. Where the
// listing gives no inode (Windows), the look comes first and finds it.
bool digest_from_cache(const ScanWalk* walk, WalkStep* step)
{
    const VolumeTrust& volume = step->directory->volume;
    CacheEntry* entry = nullptr;
    if (step->inode != 0) {
        entry = digest_cache_find(walk->cache, volume.device, step->inode);
        if (entry == nullptr)
            return false;
    } else if (walk->cache->count == 0) {
        return false;  // nothing to find: a first run costs no look
    }
    FileIdentity identity;
    bool readable = false;
    if (platform_identity_at(&step->directory->handle.value, step->name.c_str(), &identity, &readable) != 0 ||
        !readable)
        return false;  // reading tells what is wrong, as it would without the cache
    if (entry == nullptr)
        entry = digest_cache_find(walk->cache, volume.device, identity.inode);
    if (entry == nullptr || identity.device != volume.device ||
        (step->inode != 0 && identity.inode != step->inode) || !digest_cache_matches(entry, identity) ||
        identity_in(identity, walk->own_files))
        return false;
    FileDigest* result = &step->digest;
    result->outcome = DIGEST_DONE;
    result->identity = identity;
    memcpy(result->digest.bytes, entry->digest, sizeof result->digest.bytes);
    result->message.clear();
    result->cached = entry;
    return true;
}

}  // namespace

bool step_cache_prepare(const ScanWalk* walk, WalkStep* step)
{
    FileDigest* result = &step->digest;
    result->cached = nullptr;
    result->read_after = 0;
    if (walk->cache == nullptr || step->kind != STEP_FILE || !step->directory->volume.trusted)
        return false;
    if (digest_from_cache(walk, step))
        return true;
    result->read_after = platform_change_clock();
    return false;
}

bool step_cache_note(ScanWalk* walk, const WalkStep& step)
{
    if (step.kind != STEP_FILE || step.digest.outcome != DIGEST_DONE)
        return false;
    if (step.digest.cached != nullptr) {
        digest_cache_met(walk->cache, step.digest.cached);
        return true;
    }
    // A file of another file system mounted on this one is not trusted with
    // it; one changed too lately before it was read may change again unseen.
    const FileIdentity& identity = step.digest.identity;
    if (step.digest.read_after != 0 && identity.device == step.directory->volume.device &&
        digest_cache_storable(identity, step.digest.read_after))
        digest_cache_add(walk->cache, identity, step.digest.digest);
    return false;
}

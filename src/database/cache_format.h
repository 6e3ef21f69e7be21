// What the digest cache's files share inside src/database.
#pragma once

#include "database/digest_cache.h"

// The hash the entries are sorted and found by.
uint64_t cache_key_hash(uint64_t device, uint64_t inode);
// The checksum a cache file carries of its devices and entries.
uint64_t cache_checksum(const unsigned char* bytes, size_t size);
// The file size an entry holds.
uint64_t cache_entry_size(const CacheEntry& entry);

// File times: the FILETIME the merge data file stores (100 ns since 1601, UTC) and the host's.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "payload/merge_format.h"

namespace mkpayload {

// FILETIME from Unix seconds and nanoseconds, back, and as ISO text.
se::MergeFileTime ToFileTime(int64_t seconds, int64_t nanoseconds);
struct timespec ToTimespec(const se::MergeFileTime& t);
std::string FormatFileTime(const se::MergeFileTime& t);

// Creation time where the file system keeps one, else the last write time.
struct timespec BirthTime(const std::string& path, const struct stat& st);

// A host time as stored: no later than SOURCE_DATE_EPOCH (seconds; -1: none).
se::MergeFileTime StoredTime(const struct timespec& t, int64_t sourceDateEpoch);

}  // namespace mkpayload

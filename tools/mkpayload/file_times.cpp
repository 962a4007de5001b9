/*
 * Converts between host times, in seconds and nanoseconds since 1970, and the stored form, a
 * 64-bit count of 100 ns ticks since 1601 split into two 32-bit halves. ToFileTime and ToTimespec
 * undo each other, except that anything finer than 100 ns is lost. StoredTime caps a time before
 * it converts it, and FormatFileTime goes through ToTimespec.
 */
#include "tools/mkpayload/file_times.h"

#include <fcntl.h>

#include <cstdio>

namespace mkpayload {
namespace {

constexpr int64_t kEpochDifference = 11644473600;  // seconds from 1601-01-01 to 1970-01-01

}  // namespace

struct timespec BirthTime(const std::string& path, const struct stat& st) {
#ifdef STATX_BTIME
    struct statx sx {};
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
        return {static_cast<time_t>(sx.stx_btime.tv_sec), static_cast<long>(sx.stx_btime.tv_nsec)};
    }
#else
    (void)path;
#endif
    return st.st_mtim;
}

// A host time as stored: no later than SOURCE_DATE_EPOCH when one is given.
se::MergeFileTime StoredTime(const struct timespec& t, int64_t sourceDateEpoch) {
    // A time within the cap's own second also becomes the cap exactly, since its nanoseconds are
    // dropped.
    if (sourceDateEpoch >= 0 && t.tv_sec >= sourceDateEpoch) return ToFileTime(sourceDateEpoch, 0);
    return ToFileTime(t.tv_sec, t.tv_nsec);
}

se::MergeFileTime ToFileTime(int64_t seconds, int64_t nanoseconds) {
    // Second 0 of 1970 gives 116444736000000000 ticks. The sum must not be negative, so 1601 is
    // the earliest time.
    const uint64_t ticks = static_cast<uint64_t>(seconds + kEpochDifference) * 10000000u +
                           static_cast<uint64_t>(nanoseconds / 100);
    return se::MergeFileTime{static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32)};
}

struct timespec ToTimespec(const se::MergeFileTime& t) {
    const uint64_t ticks = (uint64_t{t.high} << 32) | t.low;
    struct timespec ts {};
    // Signed only after the division, so that a time before 1970 comes out negative.
    ts.tv_sec = static_cast<time_t>(static_cast<int64_t>(ticks / 10000000u) - kEpochDifference);
    ts.tv_nsec = static_cast<long>((ticks % 10000000u) * 100);
    return ts;
}

std::string FormatFileTime(const se::MergeFileTime& t) {
    const struct timespec ts = ToTimespec(t);
    const unsigned fraction = static_cast<unsigned>(ts.tv_nsec / 100);
    const time_t tt = ts.tv_sec;
    struct tm tm {};
    if (gmtime_r(&tt, &tm) == nullptr) return "(out of range)";
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%07uZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, fraction);
    return text;
}

}  // namespace mkpayload

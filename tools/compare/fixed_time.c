/* Preloaded by tools/compare_programs.sh into the programs it compares: time() answers
   ZOL_FIXED_TIME (seconds since 1970), so that the archive key byte, which comes from the clock,
   is the same in every run and two runs' archives can be compared byte for byte. */
#include <stdlib.h>
#include <time.h>

time_t time(time_t* out) {
    const char* fixed = getenv("ZOL_FIXED_TIME");
    struct timespec real;
    time_t now;
    if (fixed) {
        now = (time_t)strtoll(fixed, NULL, 10);
    } else {
        clock_gettime(CLOCK_REALTIME, &real);
        now = real.tv_sec;
    }
    if (out) *out = now;
    return now;
}

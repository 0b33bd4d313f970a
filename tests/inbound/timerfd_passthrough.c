// Loaded before libfaketime in a manager whose wall clock it fakes: timerfd
// times go to the kernel as given. libfaketime 0.9.10 moves an absolute
// timerfd time by the wall clock's offset even on CLOCK_MONOTONIC, which it
// was told not to fake. Asio arms its reactor's timerfd with the absolute
// monotonic time 1 ns for "a timer is due now": stepped back a day, that
// became "a day after boot", so on a machine up for less than a day the
// loop slept until another event woke it, and a schedule due at the next
// minute never ran. A real clock step never touches monotonic times.
#define _GNU_SOURCE
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

int timerfd_settime(int fd, int flags, const struct itimerspec* value, struct itimerspec* old)
{
    return (int)syscall(SYS_timerfd_settime, fd, flags, value, old);
}

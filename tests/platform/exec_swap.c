// Runs itself again, round after round, through execve() of a path that a
// second thread keeps switching between this program ("<folder>/tool-y")
// and a program beside it that the guard refuses ("<folder>/tool-n"): the
// path the gate reads and the one the kernel then opens may differ.
//
//   exec_swap <folder> <rounds>
//
// Exits 0 once every round ran this program; a refused execve() is tried
// again. Whatever the refused program does shows that it ran.
#define _GNU_SOURCE
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern char** environ;

static char path[4096];
static size_t last;  // the letter that switches
static volatile int flipping;

static void* flip(void* unused)
{
    (void)unused;
    volatile char* at = path + last;
    flipping = 1;
    for (;;) {
        *at = 'y';
        *at = 'n';
    }
    return NULL;
}

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    int rounds = atoi(argv[2]);
    if (rounds <= 0)
        return 0;
    int n = snprintf(path, sizeof path, "%s/tool-y", argv[1]);
    if (n <= 0 || (size_t)n >= sizeof path)
        return 2;
    last = (size_t)n - 1;
    char next[16];
    snprintf(next, sizeof next, "%d", rounds - 1);
    char* args[] = {"tool", argv[1], next, NULL};
    pthread_t t;
    if (pthread_create(&t, NULL, flip, NULL) != 0)
        return 2;
    while (!flipping)
        sched_yield();
    for (int tries = 0; tries < 1000000; ++tries)
        execve(path, args, environ);
    return 3;
}

// Runs itself again, round after round, through execve() of a path that a
// second thread keeps switching between this program ("<folder>/tool-y")
// and a program beside it that the guard refuses ("<folder>/tool-n"): the
// path the gate reads and the one the kernel then opens may differ.
//
//   exec_swap <folder> <rounds>
//
// Exits 0 once every round ran this program; a refused execve() is tried
// again. Whatever the refused program does shows that it ran.
//
//   exec_swap --<way> <program>
//
// Runs <program> with one argument, "stat" or "push", in one way each:
//   --threads  a second thread switches the argument between the two;
//   --shared   the argument lies in memory shared with a child that
//              switches it;
//   --vfork    a child made by vfork() runs it ("stat");
//   --spawn    posix_spawn() runs it ("stat");
//   --vfork-threads  the same while a second thread of the parent runs;
//   --vm-write  writes its own memory through process_vm_writev() first.
// Exits 4 when execve() is refused with EPERM (the other answers of a
// refusal are tried again), 5 when process_vm_writev() is refused, or
// with the program's own code.
#define _GNU_SOURCE
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/uio.h>
#include <sys/wait.h>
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

static char* word;  // "stat" or "push"

// Each letter is stored through the volatile pointer: two memcpy() calls
// to the same bytes are a store the compiler may drop, and at -O1 the loop
// wrote "stat" once and spun.
static void put_word(volatile char* w, const char* text)
{
    for (int i = 0; i < 4; ++i)
        w[i] = text[i];
}

static void* switch_word(void* unused)
{
    (void)unused;
    volatile char* w = word;
    flipping = 1;
    for (;;) {
        put_word(w, "push");
        put_word(w, "stat");
    }
    return NULL;
}

static void* idle(void* unused)
{
    (void)unused;
    flipping = 1;
    for (;;)
        pause();
    return NULL;
}

static int run(const char* program)
{
    char* args[] = {"tool", word, NULL};
    for (int tries = 0; tries < 100000; ++tries) {
        execve(program, args, environ);
        if (errno == EPERM)
            return 4;
    }
    return 3;
}

static int one_way(const char* way, const char* program)
{
    static char own[8] = "stat";
    word = own;
    pthread_t t;
    if (strcmp(way, "--threads") == 0 || strcmp(way, "--vfork-threads") == 0) {
        if (pthread_create(&t, NULL, way[2] == 't' ? switch_word : idle, NULL) != 0)
            return 2;
        while (!flipping)
            sched_yield();
    }
    if (strcmp(way, "--shared") == 0) {
        word = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (word == MAP_FAILED)
            return 2;
        strcpy(word, "stat");
        const pid_t parent = getpid();
        if (fork() == 0) {
            // Gone with the parent, and keeping none of its output open; a
            // parent that ended before the request was made is not waited
            // for.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(0);
            close(1);
            close(2);
            switch_word(NULL);
        }
    }
    if (strcmp(way, "--vm-write") == 0) {
        char text[] = "push";
        struct iovec from = {text, 4}, to = {own, 4};
        if (process_vm_writev(getpid(), &from, 1, &to, 1, 0) < 0)
            return errno == EPERM ? 5 : 2;
    }
    if (strcmp(way, "--spawn") == 0) {
        char* args[] = {"tool", word, NULL};
        pid_t child;
        int status = 0;
        int err = posix_spawn(&child, program, NULL, NULL, args, environ);
        if (err)
            return err == EPERM ? 4 : 2;
        if (waitpid(child, &status, 0) < 0)
            return 2;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
    }
    if (strncmp(way, "--vfork", 7) == 0) {
        pid_t child = vfork();
        if (child == 0)
            _exit(run(program));
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) < 0)
            return 2;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
    }
    return run(program);
}

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    if (strncmp(argv[1], "--", 2) == 0)
        return one_way(argv[1], argv[2]);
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

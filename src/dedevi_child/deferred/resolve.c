/* The common part of a stand-in (generate.py): on the first call of any of
 * its functions it opens the library it stands for, and it puts each
 * function in its slot on the function's first call, so that every later
 * call jumps to it directly. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

extern void* pelunox_deferred_slots[];
extern const char* const pelunox_deferred_names[];
extern const char* const pelunox_deferred_versions[];
extern const unsigned pelunox_deferred_count;
extern const char pelunox_deferred_library[];

__attribute__((visibility("hidden"))) void* pelunox_deferred_resolve(unsigned long index);

static pthread_once_t opened = PTHREAD_ONCE_INIT;
static void* library;

static void open_library(void)
{
    /* By its path: by its name the loader would find the stand-in, which it
     * has loaded under that name. */
    library = dlopen(pelunox_deferred_library, RTLD_NOW | RTLD_LOCAL);
}

/* A library that cannot be opened, or lacks the function, ends the process,
 * as the loader would have at the start had the library been linked. */
static void fail(const char* what, unsigned long index)
{
    const char* reason = dlerror();
    fprintf(stderr, "%s %s (for %s): %s\n", pelunox_deferred_library, what, pelunox_deferred_names[index],
            reason ? reason : "no such function");
    abort();
}

void* pelunox_deferred_resolve(unsigned long index)
{
    if (index >= pelunox_deferred_count)
        abort();
    pthread_once(&opened, open_library);
    if (!library)
        fail("could not be opened", index);
    const char* name = pelunox_deferred_names[index];
    const char* version = pelunox_deferred_versions[index];
    void* function = version ? dlvsym(library, name, version) : dlsym(library, name);
    if (!function)
        fail("lacks a function", index);
    __atomic_store_n(&pelunox_deferred_slots[index], function, __ATOMIC_RELEASE);
    return function;
}

/* A function's first call comes here with the function's index pushed above
 * the caller's return address. Every register a call may pass arguments in
 * is kept (rax holds the count of vector registers of a variadic call)
 * while pelunox_deferred_resolve finds the function; then the call goes on
 * to it, as if it had been called. Seven registers and the index leave the
 * stack 8 bytes short of the 16-byte alignment of a call, made up below
 * the eight vector registers. */
__asm__("\t.text\n"
        "\t.globl pelunox_deferred_enter\n"
        "\t.hidden pelunox_deferred_enter\n"
        "\t.type pelunox_deferred_enter,@function\n"
        "\t.p2align 4\n"
        "pelunox_deferred_enter:\n"
        "\tpushq %rdi\n"
        "\tpushq %rsi\n"
        "\tpushq %rdx\n"
        "\tpushq %rcx\n"
        "\tpushq %r8\n"
        "\tpushq %r9\n"
        "\tpushq %rax\n"
        "\tsubq $136, %rsp\n"
        "\tmovdqu %xmm0, 0(%rsp)\n"
        "\tmovdqu %xmm1, 16(%rsp)\n"
        "\tmovdqu %xmm2, 32(%rsp)\n"
        "\tmovdqu %xmm3, 48(%rsp)\n"
        "\tmovdqu %xmm4, 64(%rsp)\n"
        "\tmovdqu %xmm5, 80(%rsp)\n"
        "\tmovdqu %xmm6, 96(%rsp)\n"
        "\tmovdqu %xmm7, 112(%rsp)\n"
        "\tmovq 192(%rsp), %rdi\n"
        "\tcall pelunox_deferred_resolve\n"
        "\tmovq %rax, %r11\n"
        "\tmovdqu 0(%rsp), %xmm0\n"
        "\tmovdqu 16(%rsp), %xmm1\n"
        "\tmovdqu 32(%rsp), %xmm2\n"
        "\tmovdqu 48(%rsp), %xmm3\n"
        "\tmovdqu 64(%rsp), %xmm4\n"
        "\tmovdqu 80(%rsp), %xmm5\n"
        "\tmovdqu 96(%rsp), %xmm6\n"
        "\tmovdqu 112(%rsp), %xmm7\n"
        "\taddq $136, %rsp\n"
        "\tpopq %rax\n"
        "\tpopq %r9\n"
        "\tpopq %r8\n"
        "\tpopq %rcx\n"
        "\tpopq %rdx\n"
        "\tpopq %rsi\n"
        "\tpopq %rdi\n"
        "\taddq $8, %rsp\n"
        "\tjmp *%r11\n"
        "\t.size pelunox_deferred_enter,.-pelunox_deferred_enter\n");

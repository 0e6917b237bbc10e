// Running a call on a thread whose stack the test owns, filled with a
// pattern first, so that what the call left there can be searched for
// after it: the module's tests (test_wipes.cpp) and vorla-host's.
#ifndef VORLA_TESTS_STACK_CHECK_H
#define VORLA_TESTS_STACK_CHECK_H

#include <gtest/gtest.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#if defined(__has_include)
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#endif
#endif
#if !defined(VALGRIND_MAKE_MEM_DEFINED)
#define VALGRIND_MAKE_MEM_DEFINED(address, size) ((void)(address), (void)(size))
#endif

// Unoptimised code keeps every temporary in a stack slot of its own, which
// no wipe of a named buffer reaches; only optimised builds are checked.
// A sanitizer's runtime, called at each access, keeps copies of what it
// checks in frames of its own; those builds are not checked either.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define SKIP_UNLESS_OPTIMISED() GTEST_SKIP() << "a sanitizer's runtime leaves what it checks on the stack"
#elif defined(__OPTIMIZE__)
#define SKIP_UNLESS_OPTIMISED()
#else
#define SKIP_UNLESS_OPTIMISED() GTEST_SKIP() << "an unoptimised build leaves its temporaries on the stack"
#endif

// ThreadSanitizer asks for nearly 1 MiB of a thread's stack for itself.
constexpr size_t stack_size = size_t(2) << 20;

struct stack_run {
  void (*body)(void*);
  void* argument;
};

// run_body runs the body 32 KiB below the thread's first frame, out of reach
// of what the thread's exit writes on the stack after it.
inline void* run_body(void* p) {
  stack_run* run = static_cast<stack_run*>(p);
  char depth[32 << 10];
  __asm__ __volatile__("" : : "r"(depth) : "memory");
  run->body(run->argument);
  __asm__ __volatile__("" : : "r"(depth) : "memory");
  return nullptr;
}

// run_on_stack runs body(argument) on a new thread whose stack is stack.
inline void run_on_stack(uint8_t* stack, void (*body)(void*), void* argument) {
  memset(stack, 0xa5, stack_size);
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstack(&attributes, stack, stack_size), 0);
  stack_run run{body, argument};
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attributes, run_body, &run), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  // Memcheck takes a finished thread's stack for unreadable; it is read here
  // on purpose.
  VALGRIND_MAKE_MEM_DEFINED(stack, stack_size);
}

struct owned_stack {
  uint8_t* bytes = static_cast<uint8_t*>(aligned_alloc(4096, stack_size));
  ~owned_stack() { free(bytes); }
};

#endif

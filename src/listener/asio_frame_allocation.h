// Where Asio takes its coroutine frames, posted handlers and reactor operations:
// from the thread's frame block cache (listener/frame_block_cache.h) instead of
// its own two-slot recycling, which keeps nothing above about 1 KB.
//
// This replaces how a member template of Asio's thread_info_base behaves for
// the purposes Asio allocates for, which is only sound if every file that
// instantiates it sees the replacement first: the build includes this header
// ahead of every source file (-include), and it is written for the Asio version
// checked below.
#pragma once

#include <cstddef>

#include <asio/detail/thread_info_base.hpp>
#include <asio/version.hpp>

// Beside this header: it is included by path, ahead of any include directory a file has.
#include "frame_block_cache.h"

#if ASIO_VERSION != 102201
#error "The frame allocation hook is written against Asio 1.22.1's thread_info_base; review it"
#endif

// The purposes Asio allocates for by name: frames, posted functions, cancellation slots and
// parallel groups. Its remaining purpose (reactor operations) is used by Asio's own header
// before this one can name it; those blocks are small and its two-slot recycling serves them.
#define DIRSERVE_ASIO_BLOCKS_FROM_CACHE(purpose)                                                 \
  namespace asio::detail {                                                                       \
  template <>                                                                                    \
  inline void* thread_info_base::allocate<thread_info_base::purpose>(thread_info_base::purpose,  \
                                                                     thread_info_base*,          \
                                                                     std::size_t size,           \
                                                                     std::size_t align) {        \
    return ::dirserve::listener::AllocateFrameBlock(size, align);                                \
  }                                                                                              \
  template <>                                                                                    \
  inline void thread_info_base::deallocate<thread_info_base::purpose>(thread_info_base::purpose, \
                                                                      thread_info_base*,         \
                                                                      void* pointer,             \
                                                                      std::size_t size) {        \
    ::dirserve::listener::FreeFrameBlock(pointer, size);                                         \
  }                                                                                              \
  }

DIRSERVE_ASIO_BLOCKS_FROM_CACHE(awaitable_frame_tag)
DIRSERVE_ASIO_BLOCKS_FROM_CACHE(executor_function_tag)
DIRSERVE_ASIO_BLOCKS_FROM_CACHE(cancellation_signal_tag)
DIRSERVE_ASIO_BLOCKS_FROM_CACHE(parallel_group_tag)

#undef DIRSERVE_ASIO_BLOCKS_FROM_CACHE

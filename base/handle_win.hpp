#pragma once

#include "base/unique_resource.hpp"

#include <windows.h>

namespace orvane {

// One owner per kind of Windows handle, each closing it the one way that
// kind is closed.

struct KernelHandleTraits {
    using Handle = HANDLE;
    static constexpr HANDLE empty = nullptr;
    // Some calls fail with null, others (CreateFileW) with
    // INVALID_HANDLE_VALUE: neither is a handle.
    static bool is_valid(HANDLE handle) { return handle && handle != INVALID_HANDLE_VALUE; }
    static void close(HANDLE handle) { CloseHandle(handle); }
};
// Kernel objects: processes, threads, tokens, mutexes, files.
using UniqueHandle = UniqueResource<KernelHandleTraits>;

inline void free_module(HMODULE module) { FreeLibrary(module); }
inline void destroy_icon(HICON icon) { DestroyIcon(icon); }
inline void delete_bitmap(HBITMAP bitmap) { DeleteObject(bitmap); }
inline void destroy_window(HWND window) { DestroyWindow(window); }
inline void free_local_memory(HLOCAL memory) { LocalFree(memory); }

// A library this process loaded itself (LoadLibraryExW).
using UniqueModule = UniqueResource<NullEmptyTraits<HMODULE, free_module>>;
// An icon this process made or loaded without LR_SHARED. Shared icons
// belong to the system and are never destroyed.
using UniqueIcon = UniqueResource<NullEmptyTraits<HICON, destroy_icon>>;
// A GDI bitmap, such as the two GetIconInfo hands out.
using UniqueBitmap = UniqueResource<NullEmptyTraits<HBITMAP, delete_bitmap>>;
// A window this process made and destroys itself. Only the thread that made
// a window can destroy it, so its owner lives and dies on that thread.
using UniqueWindow = UniqueResource<NullEmptyTraits<HWND, destroy_window>>;
// Memory a system call allocated for the caller with LocalAlloc
// (CommandLineToArgvW, FormatMessageW, GetThreadDescription).
using UniqueLocalMemory = UniqueResource<NullEmptyTraits<HLOCAL, free_local_memory>>;

}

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

// The handle kinds whose failure value is null.
template<typename H>
struct NullEmpty {
    using Handle = H;
    static constexpr H empty = nullptr;
    static bool is_valid(H handle) { return handle != nullptr; }
};

struct ModuleTraits : NullEmpty<HMODULE> {
    static void close(HMODULE module) { FreeLibrary(module); }
};
// A library this process loaded itself (LoadLibraryExW).
using UniqueModule = UniqueResource<ModuleTraits>;

struct IconTraits : NullEmpty<HICON> {
    static void close(HICON icon) { DestroyIcon(icon); }
};
// An icon this process made or loaded without LR_SHARED. Shared icons
// belong to the system and are never destroyed.
using UniqueIcon = UniqueResource<IconTraits>;

struct BitmapTraits : NullEmpty<HBITMAP> {
    static void close(HBITMAP bitmap) { DeleteObject(bitmap); }
};
// A GDI bitmap, such as the two GetIconInfo hands out.
using UniqueBitmap = UniqueResource<BitmapTraits>;

struct WindowTraits : NullEmpty<HWND> {
    static void close(HWND window) { DestroyWindow(window); }
};
// A window this process made and destroys itself. Only the thread that made
// a window can destroy it, so its owner lives and dies on that thread.
using UniqueWindow = UniqueResource<WindowTraits>;

struct LocalMemoryTraits : NullEmpty<HLOCAL> {
    static void close(HLOCAL memory) { LocalFree(memory); }
};
// Memory a system call allocated for the caller with LocalAlloc
// (CommandLineToArgvW, GetThreadDescription).
using UniqueLocalMemory = UniqueResource<LocalMemoryTraits>;

}

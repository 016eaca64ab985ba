#include "platform/win32/ui/screenshot.h"

#include <algorithm>
#include <cstdint>

#include "platform/win32/handles.h"
#include "platform/win32/ui/gdi.h"

namespace sortivo::ui {

namespace {

uint32_t crc32(const uint8_t* p, size_t n) {
    static const auto table = [] {
        struct Table { uint32_t v[256]; } t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t.v[i] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) crc = table.v[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void put32(std::string& s, uint32_t v) {
    s += static_cast<char>(v >> 24);
    s += static_cast<char>(v >> 16);
    s += static_cast<char>(v >> 8);
    s += static_cast<char>(v);
}

void chunk(std::string& png, const char* type, const std::string& data) {
    put32(png, static_cast<uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    png += body;
    put32(png, crc32(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
}

bool writeFile(const std::wstring& path, const std::string& bytes) {
    win32::UniqueHandle f(
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f.valid()) return false;
    DWORD written = 0;
    const bool ok = ::WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size();
    return f.close() && ok;
}

}  // namespace

std::string encodePng(int width, int height, const std::string& rgb) {
    // Each row starts with its filter byte (0: none).
    const size_t stride = static_cast<size_t>(width) * 3;
    std::string rows;
    rows.reserve((stride + 1) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        rows += '\0';
        rows.append(rgb, static_cast<size_t>(y) * stride, stride);
    }

    std::string png = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    put32(ihdr, static_cast<uint32_t>(width));
    put32(ihdr, static_cast<uint32_t>(height));
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace
    chunk(png, "IHDR", ihdr);
    // A zlib stream of stored deflate blocks (at most 65535 bytes each).
    std::string z = "\x78\x01";
    size_t pos = 0;
    do {
        const size_t n = std::min<size_t>(65535, rows.size() - pos);
        const bool last = pos + n == rows.size();
        z += static_cast<char>(last ? 1 : 0);
        z += static_cast<char>(n & 0xFF);
        z += static_cast<char>(n >> 8);
        z += static_cast<char>(~n & 0xFF);
        z += static_cast<char>((~n >> 8) & 0xFF);
        z.append(rows, pos, n);
        pos += n;
    } while (pos < rows.size());
    uint32_t a = 1, b = 0;
    for (unsigned char c : rows) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    put32(z, (b << 16) | a);
    chunk(png, "IDAT", z);
    chunk(png, "IEND", "");
    return png;
}

bool saveWindowPng(HWND window, const std::wstring& path, DWORD settleMs) {
    RECT r;
    if (!::GetWindowRect(window, &r)) return false;
    const int w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0) return false;
    // Without RDW_UPDATENOW: that would send WM_PAINT across threads and could
    // wait on a thread that is waiting for the caller.
    ::RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
    ::Sleep(settleMs);
    const win32::UniqueScreenDc screen = win32::screenDc();
    const win32::UniqueMemoryDc mem(::CreateCompatibleDC(screen.get()));
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;  // top-down
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    GdiObject<HBITMAP> dib(::CreateDIBSection(screen.get(), &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!dib.get() || !bits) return false;
    {
        SelectScope select(mem.get(), dib.get());
        if (!::BitBlt(mem.get(), 0, 0, w, h, screen.get(), r.left, r.top, SRCCOPY)) return false;
        ::GdiFlush();
    }
    std::string rgb;
    rgb.reserve(static_cast<size_t>(w) * h * 3);
    const auto* px = static_cast<const uint8_t*>(bits);
    for (size_t i = 0, n = static_cast<size_t>(w) * h; i < n; ++i) {
        const uint8_t* p = px + i * 4;  // B, G, R, unused
        rgb += static_cast<char>(p[2]);
        rgb += static_cast<char>(p[1]);
        rgb += static_cast<char>(p[0]);
    }
    return writeFile(path, encodePng(w, h, rgb));
}

}  // namespace sortivo::ui

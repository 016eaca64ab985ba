#include "host/screenshot/screenshot.h"

#include <wincodec.h>

#include <cstdint>
#include <vector>

#include "platform/win32/handles.h"

namespace sortivo::screenshot {

using win32::ComPtr;

namespace {

// The window's rectangle of the screen as 24-bit BGR rows, top to bottom.
bool capture(const RECT& r, std::vector<uint8_t>& bgr) {
    const int w = r.right - r.left, h = r.bottom - r.top;
    const win32::UniqueScreenDc screen = win32::screenDc();
    const win32::UniqueMemoryDc mem(::CreateCompatibleDC(screen.get()));
    if (!screen.valid() || !mem.valid()) return false;
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;  // top-down
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    const win32::GdiObject<HBITMAP> dib(::CreateDIBSection(screen.get(), &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!dib.valid() || !bits) return false;
    const HGDIOBJ old = ::SelectObject(mem.get(), dib.get());
    const bool copied = ::BitBlt(mem.get(), 0, 0, w, h, screen.get(), r.left, r.top, SRCCOPY) != 0;
    ::GdiFlush();
    ::SelectObject(mem.get(), old);
    if (!copied) return false;
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    bgr.resize(n * 3);
    const auto* px = static_cast<const uint8_t*>(bits);
    for (size_t i = 0; i < n; ++i) {  // B, G, R, unused
        bgr[i * 3] = px[i * 4];
        bgr[i * 3 + 1] = px[i * 4 + 1];
        bgr[i * 3 + 2] = px[i * 4 + 2];
    }
    return true;
}

// WIC wants COM on the calling thread, which may be a worker of the caller's.
struct ComOnThisThread {
    ComOnThisThread() : hr(::CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComOnThisThread() {
        if (SUCCEEDED(hr)) ::CoUninitialize();
    }
    ComOnThisThread(const ComOnThisThread&) = delete;
    ComOnThisThread& operator=(const ComOnThisThread&) = delete;
    HRESULT hr;  // RPC_E_CHANGED_MODE: COM is there already, in the other model
};

HRESULT writePng(const std::wstring& path, UINT w, UINT h, std::vector<uint8_t>& bgr) {
    ComPtr<IWICImagingFactory> factory;
    HRESULT hr = ::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory));
    ComPtr<IWICStream> stream;
    if (SUCCEEDED(hr)) hr = factory->CreateStream(&stream);
    if (SUCCEEDED(hr)) hr = stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE);
    ComPtr<IWICBitmapEncoder> encoder;
    if (SUCCEEDED(hr)) hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder);
    if (SUCCEEDED(hr)) hr = encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache);
    ComPtr<IWICBitmapFrameEncode> frame;
    ComPtr<IPropertyBag2> options;
    if (SUCCEEDED(hr)) hr = encoder->CreateNewFrame(&frame, &options);
    if (SUCCEEDED(hr)) hr = frame->Initialize(options.Get());
    if (SUCCEEDED(hr)) hr = frame->SetSize(w, h);
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    if (SUCCEEDED(hr)) hr = frame->SetPixelFormat(&format);
    // The encoder may offer another format instead; the rows are only this one.
    if (SUCCEEDED(hr) && !IsEqualGUID(format, GUID_WICPixelFormat24bppBGR)) hr = WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    if (SUCCEEDED(hr)) hr = frame->WritePixels(h, w * 3, static_cast<UINT>(bgr.size()), bgr.data());
    if (SUCCEEDED(hr)) hr = frame->Commit();
    if (SUCCEEDED(hr)) hr = encoder->Commit();
    if (SUCCEEDED(hr)) hr = stream->Commit(STGC_DEFAULT);
    return hr;
}

}  // namespace

bool saveWindowPng(HWND window, const std::wstring& path, DWORD settleMs) {
    RECT r;
    if (!::GetWindowRect(window, &r)) return false;
    if (r.right <= r.left || r.bottom <= r.top) return false;
    // Without RDW_UPDATENOW: that would send WM_PAINT across threads and could
    // wait on a thread that is waiting for the caller.
    ::RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
    ::Sleep(settleMs);
    std::vector<uint8_t> bgr;
    if (!capture(r, bgr)) return false;
    const ComOnThisThread com;
    if (FAILED(com.hr) && com.hr != RPC_E_CHANGED_MODE) return false;
    if (SUCCEEDED(writePng(path, static_cast<UINT>(r.right - r.left), static_cast<UINT>(r.bottom - r.top), bgr)))
        return true;
    ::DeleteFileW(path.c_str());  // what a failed encoder left
    return false;
}

}  // namespace sortivo::screenshot

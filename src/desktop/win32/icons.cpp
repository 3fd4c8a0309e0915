/*
 * Decodes the embedded PNG, scales it, converts it to 32-bit BGRA and copies the pixels into a
 * bitmap from which the icon is made. A failed step yields null, and app_icon then falls back to a
 * copy of the system's icon.
 */
#include "icons.h"

#include <shlwapi.h>
#include <wincodec.h>

#include <vector>

#include "desktop/page_assets.h"
#include "webview2.h"

namespace kinetta::desktop::win32 {
namespace {

HICON decoded_icon(std::span<const unsigned char> png, int size) {
  ComPtr<IWICImagingFactory> factory;
  if (FAILED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory)))) {
    return nullptr;
  }
  ComPtr<IStream> stream;
  stream.Attach(::SHCreateMemStream(png.data(), static_cast<UINT>(png.size())));
  ComPtr<IWICBitmapDecoder> decoder;
  ComPtr<IWICBitmapFrameDecode> frame;
  ComPtr<IWICBitmapScaler> scaler;
  ComPtr<IWICFormatConverter> converter;
  // The chain stops at the first failure, so no call uses a pointer that an earlier one left null.
  if (stream == nullptr ||
      FAILED(factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand, &decoder)) ||
      FAILED(decoder->GetFrame(0, &frame)) || FAILED(factory->CreateBitmapScaler(&scaler)) ||
      FAILED(scaler->Initialize(frame.Get(), size, size, WICBitmapInterpolationModeFant)) ||
      FAILED(factory->CreateFormatConverter(&converter)) ||
      FAILED(converter->Initialize(scaler.Get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeCustom))) {
    return nullptr;
  }
  // A top-down 32-bit colour bitmap with alpha, and an empty mask: the
  // alpha channel draws the icon's shape.
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof(header);
  header.bV5Width = size;
  // Negative height puts the top row first, the order in which CopyPixels writes.
  header.bV5Height = -size;
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* pixels = nullptr;
  HDC screen = ::GetDC(nullptr);
  HBITMAP color = ::CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &pixels, nullptr, 0);
  ::ReleaseDC(nullptr, screen);
  if (color == nullptr) return nullptr;
  // Four bytes a pixel need no row padding: size 16 gives a stride of 64 and 1024 bytes in all.
  const UINT stride = static_cast<UINT>(size) * 4;
  HICON icon = nullptr;
  if (SUCCEEDED(converter->CopyPixels(nullptr, stride, stride * static_cast<UINT>(size), static_cast<BYTE*>(pixels)))) {
    // CreateBitmap expects rows padded to 16 bits: size 20 gives 35 / 16 = 2 words, so 4 bytes a
    // row and 80 in all.
    std::vector<BYTE> mask_bits(static_cast<std::size_t>((size + 15) / 16 * 2 * size), 0);
    HBITMAP mask = ::CreateBitmap(size, size, 1, 1, mask_bits.data());
    ICONINFO info{TRUE, 0, 0, mask, color};
    icon = ::CreateIconIndirect(&info);
    // CreateIconIndirect copies both bitmaps, so they are still ours to delete, whether or not it
    // succeeded.
    if (mask != nullptr) ::DeleteObject(mask);
  }
  ::DeleteObject(color);
  return icon;
}

}  // namespace

HICON app_icon(int size) {
  if (auto png = find_page_asset("/kinetta-icon.png")) {
    if (HICON icon = decoded_icon(png->bytes, size)) return icon;
  }
  // LoadIconW returns a shared icon that must not be destroyed; the copy gives the caller one it
  // can destroy, at the size asked for.
  return static_cast<HICON>(::CopyImage(::LoadIconW(nullptr, IDI_APPLICATION), IMAGE_ICON, size, size, 0));
}

}  // namespace kinetta::desktop::win32

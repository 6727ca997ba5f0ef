// The codec's own GUIDs, in one place, as structures for the code and as
// strings for the registry.
//
// They are fixed forever once released: every registration, every client that
// asks for the QTL container format and every cached thumbnail knows the
// codec by them. Never change one, never reuse one for something else.
#pragma once

#include <guiddef.h>

namespace qtl::wic {

// The decoder's class: CLSID\{...} and the decoder category's Instance entry.
inline constexpr GUID kDecoderClsid = {
    0xb74dc064, 0x38aa, 0x4f9f, {0xa5, 0xa2, 0xac, 0xd5, 0x7c, 0xbf, 0x14, 0xf6}};
inline constexpr wchar_t kDecoderClsidText[] = L"{B74DC064-38AA-4F9F-A5A2-ACD57CBF14F6}";

// The QTL container format (GetContainerFormat, the ContainerFormat value).
inline constexpr GUID kContainerFormatQtl = {
    0x96478ac8, 0x57dc, 0x4794, {0xa5, 0x47, 0x49, 0x36, 0xf3, 0x32, 0x36, 0x21}};
inline constexpr wchar_t kContainerFormatQtlText[] = L"{96478AC8-57DC-4794-A547-4936F3323621}";

// The vendor of the codec (the Vendor value).
inline constexpr GUID kVendorQtlimp = {
    0x470cafb9, 0x69af, 0x4270, {0xa1, 0xcc, 0x6a, 0xfa, 0x81, 0xab, 0x9e, 0x19}};
inline constexpr wchar_t kVendorQtlimpText[] = L"{470CAFB9-69AF-4270-A1CC-6AFA81AB9E19}";

}  // namespace qtl::wic

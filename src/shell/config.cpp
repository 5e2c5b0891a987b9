/*
 * Assembles the start-up configuration, in which decoding the default icon is the step that can
 * fail. decode_icon finds the asset, undoes its compression, lets gdk-pixbuf read the PNG and
 * copies the result into a tightly packed RGBA buffer; a failure at any stage returns an error
 * instead of an icon. The configuration keeps only a pointer to the asset table, so the table must
 * outlive it.
 */
#include "shell/config.h"

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>
#include <memory>

#include "shell/embedded_assets.h"
#include "shell/object_ptr.h"

namespace velmoxia::shell {

Result<RgbaIcon> decode_icon(const AssetTable& assets, std::string_view key, int size) {
    const AssetEntry* entry = assets.find(key);
    if (!entry) return fail(fmt::format("the icon {} is missing", key));
    auto png = decode_asset(*entry);
    if (!png) return std::move(png).take_error();

    ObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) return fail("no PNG loader");
    GError* error = nullptr;
    // Closing completes the decoding and reports a truncated image, so the pixbuf is fetched only
    // after both calls succeed.
    const bool written = gdk_pixbuf_loader_write(loader.get(), png->data(), png->size(), &error) &&
                         gdk_pixbuf_loader_close(loader.get(), &error);
    if (!written) {
        std::string cause = error ? error->message : "unknown error";
        g_clear_error(&error);
        return fail(fmt::format("the icon {} cannot be read: {}", key, cause));
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
    if (!pixbuf || gdk_pixbuf_get_width(pixbuf) != size || gdk_pixbuf_get_height(pixbuf) != size ||
        gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
        gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
        return fail(fmt::format("the icon {} is not a {}×{} RGB image", key, size, size));
    }

    RgbaIcon icon{size, size, std::vector<std::uint8_t>(static_cast<std::size_t>(size) * size * 4)};
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guint8* src = gdk_pixbuf_read_pixels(pixbuf);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // Source rows may be padded, so they are stepped by stride, while the output has no
            // gaps. At size 32, pixel x=1, y=2 is written at (2*32+1)*4 = 260; an unpadded source
            // without alpha has it at 2*96+3 = 195.
            const guint8* p = src + y * stride + x * channels;
            std::uint8_t* q = icon.pixels.data() + (static_cast<std::size_t>(y) * size + x) * 4;
            std::memcpy(q, p, 3);
            q[3] = alpha ? p[3] : 0xff;
        }
    }
    return icon;
}

Result<BuiltinConfig> build_config(const AssetTable& assets) {
    BuiltinConfig config;
    config.assets = &assets;
    auto icon = decode_icon(assets, kDefaultIconKey, 32);
    if (!icon) return std::move(icon).take_error();
    config.default_icon = std::move(icon).value();
    return config;
}

}  // namespace velmoxia::shell

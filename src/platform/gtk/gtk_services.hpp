#pragma once
// The pasteboard and the image codec through GTK and GdkPixbuf: installed at start by the
// program (GTK is the shell's library; the layers below it only see the interfaces).

#include "platform/image_codec.hpp"
#include "platform/pasteboard.hpp"

namespace ostrel {

// The CLIPBOARD selection, used on the GTK main thread (the default main context).
Pasteboard& gtk_pasteboard();
ImageCodec& pixbuf_codec();

}  // namespace ostrel

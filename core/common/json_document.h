#pragma once

#include "core/common/json.h"

#include <QByteArrayView>

namespace JsonUtil {

// The document parseUtf8 gives, built from the reader's events instead of by the library's
// own builder: that one grows each ordered object member by member, and every growth copies
// the members read so far with all they hold. Here an object's members are gathered first
// and moved into it once, and texts are moved out of the reader's buffer.
// Throws TandrelError("Invalid JSON: …") with the reader's message on malformed text.
OJson parseUtf8Document(QByteArrayView utf8);

} // namespace JsonUtil

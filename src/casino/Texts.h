#pragma once
// Small helpers the casino menus share for their labels and spoken answers.

#include "core/Context.h"
#include "core/FormField.h"
#include "res/Lang.h"
#include "speech/Speech.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qbk::online {

// A label that reads the language table each time it is spoken.
inline std::function<std::string()> label(Context& ctx, std::string key) {
    return [lang = ctx.lang, key = std::move(key)] { return lang->get(key); };
}

inline void sayKeyNow(Context& ctx, const std::string& key) {
    if (ctx.speech && ctx.lang) ctx.speech->answer(ctx.lang->get(key));
}

inline FormField field(Context& ctx, const std::string& key, FormField::Kind kind,
                       std::string value = {}, bool ticked = false) {
    FormField f;
    f.label = ctx.lang->get(key);
    f.kind = kind;
    f.value = std::move(value);
    f.ticked = ticked;
    return f;
}

} // namespace qbk::online

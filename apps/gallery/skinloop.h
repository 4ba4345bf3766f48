#pragma once
// Gallery programs render their pictures once per delivered skin: the framework is loaded for its
// style manager, which switches to each configured style in turn.
#include "app/vframework.h"
#include "style/vstylemgr.h"

#include <QString>
#include <cstdio>
#include <functional>

// Calls render(skin name) with each skin applied; returns how many skins were rendered.
inline int forEachSkin(const std::function<void(const QString&)>& render)
{
    LoadFrameWork();
    VStyleMgr* styles = VStyleMgr::instance();
    int rendered = 0;
    if (styles) {
        const auto list = styles->styleList();
        for (const auto& style : list) {
            if (!styles->switchStyle(style.first)) {
                std::fprintf(stderr, "gallery: skin %s does not load\n", qPrintable(style.first));
                continue;
            }
            render(style.first);
            ++rendered;
        }
    }
    UnloadFrameWork();
    return rendered;
}

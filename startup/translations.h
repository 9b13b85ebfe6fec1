// The toolkit's own words in Chinese: the message boxes' buttons (确定, 取消,
// 是, 否) and the text boxes' context menus, as the windows speak Chinese
// throughout.
#pragma once

#include <QString>

namespace shared {

// Installs Qt's Chinese (zh_CN) translation of its own texts, whatever the
// machine's language. Looks for qtbase_zh_CN.qm in the folder "translations"
// beside the executable (the Windows package ships it there), then in the
// toolkit's translations folder (on Debian, from qt6-translations-l10n).
// Returns the file loaded; empty when none was found, and the toolkit then
// keeps its English words. Call once the application object exists.
QString installToolkitTranslation();

}  // namespace shared

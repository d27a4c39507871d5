// SPDX-License-Identifier: MIT
#include "app/firmware_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace kestrove {

namespace {

const char* const FOLDER_KEY = "Window/LastFirmwareFolder";

}  // namespace

QString UserSettingsFile() {
    // The same file as QSettings("kestrove", "kestrove"), named here so that it follows the environment.
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (config.isEmpty() || QDir::isRelativePath(config)) return QString();
    return config + QStringLiteral("/kestrove/kestrove.conf");
}

QString RememberedFirmwareFolder() {
    const QString file = UserSettingsFile();
    if (file.isEmpty() || !QFileInfo::exists(file)) return QString();
    const QString folder = QSettings(file, QSettings::IniFormat).value(QLatin1String(FOLDER_KEY)).toString();
    if (folder.isEmpty() || QDir::isRelativePath(folder) || !QFileInfo(folder).isDir()) return QString();
    return folder;
}

bool RememberFirmwareFolder(const QString& filePath, QString& problem) {
    const QString file = UserSettingsFile();
    if (file.isEmpty()) {
        problem = QStringLiteral("no configuration folder (HOME or XDG_CONFIG_HOME)");
        return false;
    }
    QSettings settings(file, QSettings::IniFormat);
    settings.setValue(QLatin1String(FOLDER_KEY), QFileInfo(filePath).absolutePath());
    settings.sync();  // written to a new file that then takes the old one's place
    if (settings.status() != QSettings::NoError) {
        problem = QStringLiteral("%1 cannot be written").arg(file);
        return false;
    }
    return true;
}

}  // namespace kestrove

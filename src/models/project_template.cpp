#include "models/project_template.h"

#include "base/app_config.h"

QString ProjectTemplate::previewCommand() {
    // A plain-files project has its pages at its root: the preview serves the folder itself (by default the
    // tool serves a build output folder, which such a project does not have), on the loopback address only.
    return QStringLiteral("bun x ") + AppConfig::previewPackage() +
           QStringLiteral(" preview --outDir . --host 127.0.0.1");
}

Json ProjectTemplate::generatePackageJson(const QString& name) const {
    Json map = Json::object();
    map["name"] = JsonUtils::toStd(name);
    map["scripts"] = Json::object();
    map["scripts"]["start"] = JsonUtils::toStd(previewCommand());
    return map;
}

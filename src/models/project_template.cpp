#include "models/project_template.h"

#include "app/app_config.h"

QString ProjectTemplate::previewCommand() {
    return QStringLiteral("bun x ") + AppConfig::previewPackage() + QStringLiteral(" preview");
}

Json ProjectTemplate::generatePackageJson(const QString& name) const {
    Json map = Json::object();
    map["name"] = JsonUtils::toStd(name);
    map["scripts"] = Json::object();
    map["scripts"]["start"] = JsonUtils::toStd(previewCommand());
    return map;
}

// Import of existing folders, package.json writes and launch targets.
#include "services/folder_choice.h"
#include "services/project_service.h"
#include "utils/async_utils.h"
#include "utils/errors.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

using namespace JsonUtils;

// The JSON text is encoded on a worker thread, and the map is moved into the worker's lambda. Only
// the file work that follows runs after the await.
QCoro::Task<> ProjectService::writePackageJson(QString folder, Json map) {
    auto encoding = AsyncUtils::runInWorker([map = std::move(map)]() { return encodeJson(map).toUtf8(); });
    const QByteArray text = co_await std::move(encoding);

    // package.json is the user's file: the new text goes to a temporary file beside it, which then replaces
    // the old one in a single rename. A full disk, a refused write or a crash leaves the old file whole.
    const QString path = packageJsonPath(folder);
    QSaveFile file(path);
    // Unbuffered, so that a short write shows in write()'s answer: a buffered QSaveFile loses the error of
    // its final flush and commits a truncated file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        throw FileSystemException(
            QStringLiteral("Cannot open file, path = '%1' (%2)").arg(path, file.errorString()));
    }
    // A write shorter than the text counts as a failure. The reason is read first, and
    // cancelWriting then keeps the temporary file from ever replacing package.json.
    if (file.write(text) != text.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw FileSystemException(QStringLiteral("Cannot write file, path = '%1' (%2)").arg(path, reason));
    }
    // commit() is the rename itself. If it fails, the old file is still in place, so the caller
    // sees the same exception type as for a refused open or write.
    if (!file.commit()) {
        throw FileSystemException(
            QStringLiteral("Cannot write file, path = '%1' (%2)").arg(path, file.errorString()));
    }
}

// Both dependency sections are consulted, and Hugo is checked before Eleventy. A file that lists
// both hugo-extended and @11ty/eleventy therefore gets "public".
std::optional<QString> ProjectService::detectDefaultLaunchDirectory(const Json& map) {
    const Json* dependencies = optionalObject(map, "dependencies");
    const Json* devDependencies = optionalObject(map, "devDependencies");
    // A section that is absent counts as not listing the package.
    const auto has = [&](const char* name) {
        return (dependencies != nullptr && dependencies->contains(name)) ||
               (devDependencies != nullptr && devDependencies->contains(name));
    };
    if (has("hugo-extended")) {
        return QStringLiteral("public");
    }
    if (has("@11ty/eleventy")) {
        return QStringLiteral("_site");
    }
    return std::nullopt;
}

// This runs only on import. Hugo is recognised from devDependencies or from a configuration file.
// For example, {"dependencies":{"hugo-extended":"^0"}} with no configuration file leaves isHugo
// false, but it still gets "public" through detectDefaultLaunchDirectory, and its devDependencies
// stay untouched.
QCoro::Task<Json> ProjectService::initializeLaunchDirectory(QString folder, Json map) {
    const Json* section = optionalObject(map, "vorn");
    const Json* existingDevDeps = optionalObject(map, "devDependencies");
    // This is a copy. It goes back into the map only when hugo-extended is added, so a file
    // without devDependencies keeps lacking them unless the folder is a Hugo site.
    Json devDeps = existingDevDeps != nullptr ? *existingDevDeps : Json::object();

    bool isHugo = devDeps.contains("hugo-extended");
    if (!isHugo) {
        // A Hugo site that does not list the npm package still gives itself away by its configuration file.
        const QDir dir(folder);
        // Only these three names are looked for here, a narrower set than hugoConfiguration
        // checks.
        for (const char* name : {"config.toml", "config.yaml", "hugo.toml"}) {
            if (QFileInfo::exists(dir.filePath(QString::fromLatin1(name)))) {
                isHugo = true;
                break;
            }
        }
    }

    bool changed = false;
    // A null directory counts as missing. Any other value, of whatever type, is kept as the user
    // wrote it.
    const bool hasDirectory =
        section != nullptr && section->contains("directory") && !section->at("directory").is_null();
    if (!hasDirectory) {
        const std::optional<QString> chosen =
            isHugo ? QStringLiteral("public") : detectDefaultLaunchDirectory(map);
        if (chosen) {
            // An existing "vorn" object only gains "directory"; its other members stay as they
            // are.
            if (section == nullptr) {
                map["vorn"] = Json{{"directory", toStd(*chosen)}};
            } else {
                map["vorn"]["directory"] = toStd(*chosen);
            }
            changed = true;
        }
    }
    // Example: a folder with config.toml and no devDependencies gains {"hugo-extended":"^0"} and
    // the directory "public", and both changes go out in a single write.
    if (isHugo && !devDeps.contains("hugo-extended")) {
        devDeps["hugo-extended"] = "^0";
        map["devDependencies"] = std::move(devDeps);
        changed = true;
    }

    if (changed) {
        co_await writePackageJson(folder, map);
    }
    co_return map;
}

// The project returned is built from the completed map in memory, not re-read from disk.
QCoro::Task<Result<Project>> ProjectService::importProject() {
    const std::optional<QString> chosen =
        co_await FolderChoice::choose(QStringLiteral("Select project directory"));
    if (!chosen) {
        co_return Result<Project>::failure(QStringLiteral("No directory selected"));
    }
    const QString folder = *chosen;
    if (!QFileInfo(folder).isDir()) {
        co_return Result<Project>::failure(QStringLiteral("Directory does not exist: ") + folder);
    }

    try {
        // cleanPath drops a trailing separator so that dirName gives the folder's own name. For
        // example, "/home/me/site/" is named "site".
        if (!QFileInfo::exists(packageJsonPath(folder))) {
            Json fresh = Json::object();
            fresh["name"] = toStd(QDir(QDir::cleanPath(folder)).dirName());
            fresh["version"] = "1.0.0";
            fresh["description"] = "";
            fresh["scripts"] = Json::object();
            co_await writePackageJson(folder, std::move(fresh));
        }
        // The file is read back even when it was just written, so both branches decode the same
        // way. Decoding runs on a worker over a copy of the bytes.
        const QByteArray bytes = readFile(packageJsonPath(folder));
        auto decoding = AsyncUtils::runInWorker([bytes]() { return decodeJson(bytes); });
        Json decoded = co_await std::move(decoding);
        // A file the project cannot be built from is reported before anything is written to it.
        (void)Project::fromPackageJson(folder, decoded);
        decoded = co_await initializeLaunchDirectory(folder, std::move(decoded));
        co_return Result<Project>::success(Project::fromPackageJson(folder, decoded));
    } catch (const FormatException& error) {
        co_return Result<Project>::failure(QStringLiteral("Invalid JSON format: ") + error.message());
    } catch (const FileSystemException& error) {
        co_return Result<Project>::failure(QStringLiteral("File system error: ") + error.message());
    } catch (...) {
        co_return Result<Project>::failure(QStringLiteral("Failed to import project: ") +
                                           currentErrorDisplayText());
    }
}

// The site is stored under vorn.sites, keyed by its name. A name that is already there is refused
// before anything is written.
QCoro::Task<Result<Project>> ProjectService::addSite(Project project, Site site) {
    try {
        Json map = co_await readPackageJson(project.path());
        if (optionalObject(map, "vorn") == nullptr) {
            map["vorn"] = Json::object();
        }
        Json& section = map["vorn"];
        if (optionalObject(section, "sites") == nullptr) {
            section["sites"] = Json::object();
        }
        Json& sitesObject = section["sites"];
        const std::string name = toStd(site.name);
        if (sitesObject.contains(name)) {
            co_return Result<Project>::failure(QStringLiteral("A launch site named \"") + site.name +
                                               QStringLiteral("\" already exists"));
        }
        // Only the domain and the service are stored for a site.
        sitesObject[name] = Json{{"domain", toStd(site.domain)}, {"service", toStd(site.service)}};
        co_await writePackageJson(project.path(), std::move(map));
    } catch (const FileSystemException& error) {
        co_return Result<Project>::failure(QStringLiteral("File system error: ") + error.message());
    } catch (...) {
        co_return Result<Project>::failure(QStringLiteral("Failed to add site: ") +
                                           currentErrorDisplayText());
    }
    // This runs outside the try, so a failed reload comes back as reloadProject's own failure
    // data.
    co_return co_await reloadProject(std::move(project));
}

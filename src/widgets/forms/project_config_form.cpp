/*
 * Edits a project's package.json: its "scripts" object and its "vorn" section, which holds the
 * upload directory and the "sites" launch targets. Two reorderable card lists and a text field
 * hold these values. The constructor shows the form busy and starts loadConfiguration, which reads
 * the file, rebuilds the lists and, through setLoadFailed, decides whether Save is allowed. Each
 * card keeps its own entry up to date as its fields change. saveConfiguration takes the entries in
 * card order, reads the file again, merges them in with applyConfiguration, writes the file,
 * reloads the project and hands it to the saved callback.
 */
#include "widgets/forms/project_config_form.h"

#include "base/app_config.h"
#include "base/style.h"
#include "services/project_service.h"
#include "utils/async_utils.h"
#include "utils/errors.h"
#include "utils/json_utils.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using JsonUtils::toQString;
using JsonUtils::toStd;

namespace {

// Row ids count up across the whole process, one counter per kind of row.
QString nextId(const char* prefix, int& counter) {
    // The counter is incremented before use, so ids start at 1: the first two tasks get "task_1"
    // and "task_2".
    return QString::fromLatin1(prefix) + QString::number(++counter);
}

// One task row as edited; id is the card's objectName and is never written to the file.
struct TaskEntry {
    QString id;
    QString name;
    QString command;

    static TaskEntry create(const QString& name, const QString& command) {
        // A function-local static, so tasks and launch targets each have their own counter.
        static int counter = 0;
        return {nextId("task_", counter), name, command};
    }
};

struct LaunchTargetEntry {
    QString id;
    QString name;
    QString domain;
    QString service;

    static LaunchTargetEntry create(const QString& name, const QString& domain, const QString& service) {
        static int counter = 0;
        return {nextId("target_", counter), name, domain, service};
    }

    // A member of the "sites" object (its value must be an object), still without an id. A site without
    // "service" gets the default.
    static LaunchTargetEntry fromJson(const QString& name, const Json& value) {
        // A non-object site throws a TypeError that names the site; in loadConfiguration this ends
        // the load and becomes the error box message. A missing "domain" becomes empty, and
        // applyConfiguration drops such a row on save.
        if (!value.is_object()) {
            throw TypeError(QStringLiteral("type '%1' is not a subtype of type 'object' (site \"%2\")")
                                .arg(JsonUtils::typeName(value), name));
        }
        return {QString(), name, JsonUtils::optionalString(value, "domain").value_or(QString()),
                JsonUtils::optionalString(value, "service").value_or(AppConfig::defaultServiceUrl())};
    }

    // Only domain and service are written: the name is the key in "sites", and the id stays in
    // memory.
    [[nodiscard]] Json toJson() const {
        Json object = Json::object();
        object["domain"] = toStd(domain);
        object["service"] = toStd(service);
        return object;
    }
};

QLineEdit* cardField(const QString& objectName, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(objectName);
    return field;
}

// The label is drawn at 90 % of its own font size; for example, 10 pt becomes 9 pt.
QLabel* cardLabel(const QString& text, QLineEdit* field, QWidget* parent) {
    QLabel* label = fieldLabel(text, field, parent);
    QFont small = label->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    label->setFont(small);
    return label;
}

// "Task name", "Command of task build", "Remove task build": what a row's parts are called for a screen
// reader, after the row's name as it stands (its label still says "Name").
void nameInContext(QLineEdit* name, QLineEdit* second, QToolButton* remove, const QString& kind,
                   const QString& rowName) {
    // Only the first letter is upper-cased: "launch target" becomes "Launch target name".
    const QString capitalised = kind.left(1).toUpper() + kind.mid(1);
    name->setAccessibleName(capitalised + QStringLiteral(" name"));
    // A blank name gives "new task"; a name such as "build" gives "task build".
    const QString of = rowName.trimmed().isEmpty() ? QStringLiteral("new %1").arg(kind)
                                                   : QStringLiteral("%1 %2").arg(kind, rowName.trimmed());
    // Only the text before the first " of " is kept, so each rename replaces the previous row name
    // instead of adding another one.
    second->setAccessibleName(second->accessibleName().section(QStringLiteral(" of "), 0, 0) +
                              QStringLiteral(" of ") + of);
    remove->setAccessibleName(QStringLiteral("Remove ") + of);
}

QToolButton* removeButton(QWidget* parent) {
    QToolButton* remove = iconButton(Icons::Name::deleteOutline, QStringLiteral("Remove"), parent);
    // CardList::removeCard looks for this objectName to decide where the focus goes after a card
    // is removed.
    remove->setObjectName(QStringLiteral("removeButton"));
    return remove;
}

// A task row: Name, and Command twice as wide.
class TaskCard : public CardRow {
public:
    // Each field writes into m_entry on every change, so entry() always reflects the edits without
    // reading the widgets back; Enter in either field runs the save callback.
    TaskCard(TaskEntry entry, const std::function<void()>& save, QWidget* parent)
        : CardRow(entry.id, parent)
        , m_entry(std::move(entry)) {
        QLineEdit* name = cardField(QStringLiteral("taskNameField"), this);
        QLineEdit* command = cardField(QStringLiteral("taskCommandField"), this);
        name->setText(m_entry.name);
        command->setText(m_entry.command);
        connect(name, &QLineEdit::textChanged, this, [this](const QString& text) { m_entry.name = text; });
        connect(command, &QLineEdit::textChanged, this,
                [this](const QString& text) { m_entry.command = text; });
        connect(name, &QLineEdit::returnPressed, this, save);
        connect(command, &QLineEdit::returnPressed, this, save);

        auto* fields = new FieldGrid(FieldGrid::Wide::columns, this);
        fields->addRow(cardLabel(QStringLiteral("Name"), name, this), name, 1);
        // Its stretch of 2 against the name's 1 gives Command twice the width while the fields
        // stand side by side.
        fields->addRow(cardLabel(QStringLiteral("Command"), command, this), command, 2);
        body()->addWidget(fields, 1);
        m_remove = removeButton(this);
        body()->addWidget(m_remove, 0, Qt::AlignBottom);
        // A screen reader hears which row a field or button is of, not "Name" and "Remove" again and again.
        nameInContext(name, command, m_remove, QStringLiteral("task"), m_entry.name);
        // A second handler on the same signal: it keeps the accessible names in step with the
        // typed name.
        connect(name, &QLineEdit::textChanged, this, [name, command, this](const QString& text) {
            nameInContext(name, command, m_remove, QStringLiteral("task"), text);
        });
    }

    [[nodiscard]] const TaskEntry& entry() const { return m_entry; }
    [[nodiscard]] QToolButton* remove() const { return m_remove; }

private:
    TaskEntry m_entry;
    QToolButton* m_remove;
};

// A launch target row: Name, Domain and Hosting Provider one under the other, with a way to the provider's
// site.
class SiteCard : public CardRow {
public:
    // Enter moves from name to domain to provider, and from the provider it saves.
    SiteCard(LaunchTargetEntry entry, const std::function<void()>& save, QWidget* parent)
        : CardRow(entry.id, parent)
        , m_entry(std::move(entry)) {
        QLineEdit* name = cardField(QStringLiteral("siteNameField"), this);
        QLineEdit* domain = cardField(QStringLiteral("siteDomainField"), this);
        QLineEdit* service = cardField(QStringLiteral("siteServiceField"), this);
        service->setPlaceholderText(AppConfig::defaultServiceDomain());
        name->setText(m_entry.name);
        domain->setText(m_entry.domain);
        service->setText(m_entry.service);
        QToolButton* browse =
            iconButton(Icons::Name::openInBrowser, QStringLiteral("Browse to Hosting Provider"), this);
        browse->setObjectName(QStringLiteral("browseButton"));
        browse->setEnabled(!m_entry.service.isEmpty());

        connect(name, &QLineEdit::textChanged, this, [this](const QString& text) { m_entry.name = text; });
        connect(domain, &QLineEdit::textChanged, this,
                [this](const QString& text) { m_entry.domain = text; });
        connect(service, &QLineEdit::textChanged, this, [this, browse](const QString& text) {
            m_entry.service = text;
            browse->setEnabled(!text.isEmpty());
        });
        connect(name, &QLineEdit::returnPressed, domain, qOverload<>(&QWidget::setFocus));
        connect(domain, &QLineEdit::returnPressed, service, qOverload<>(&QWidget::setFocus));
        connect(service, &QLineEdit::returnPressed, this, save);
        // The stored entry is read here, and it matches the fields because every textChanged
        // updates it.
        connect(browse, &QToolButton::clicked, this,
                [this]() { browseToHostingProvider(m_entry.service, m_entry.domain); });

        // Labels above the fields, as in the task rows.
        auto* fields = new FieldGrid(FieldGrid::Wide::stacked, this);
        m_remove = removeButton(this);
        fields->addRow(cardLabel(QStringLiteral("Name"), name, this), name);
        fields->addRow(cardLabel(QStringLiteral("Domain"), domain, this), domain);
        fields->addRow(cardLabel(QStringLiteral("Hosting Provider"), service, this),
                       widgetRow({service, browse}, this));
        body()->addWidget(fields, 1);
        body()->addWidget(m_remove, 0, Qt::AlignVCenter);
        nameInContext(name, domain, m_remove, QStringLiteral("launch target"), m_entry.name);
        connect(name, &QLineEdit::textChanged, this, [name, domain, this](const QString& text) {
            nameInContext(name, domain, m_remove, QStringLiteral("launch target"), text);
        });
    }

    [[nodiscard]] const LaunchTargetEntry& entry() const { return m_entry; }
    [[nodiscard]] QToolButton* remove() const { return m_remove; }

private:
    LaunchTargetEntry m_entry;
    QToolButton* m_remove;
};

// Copies each card's entry in list order. Each card is cast to Card, so every card in the list
// must be of that type; addTask and addLaunchTarget put only TaskCards in m_tasks and only
// SiteCards in m_sites. The element type is entry()'s type with const and reference removed, for
// example TaskEntry.
template <typename Card> auto entriesOf(const CardList* list) {
    QList<std::decay_t<decltype(std::declval<Card>().entry())>> entries;
    for (CardRow* card : list->cards()) {
        entries.append(static_cast<Card*>(card)->entry());
    }
    return entries;
}

// Writes the rows into the file's object: "scripts" always, "vorn" replaced whole, or removed when it would
// be empty. Existing members keep their place; new ones go last.
void applyConfiguration(Json& file, const QList<TaskEntry>& tasks, const QString& directoryText,
                        const QList<LaunchTargetEntry>& targets) {
    Json scripts = Json::object();
    for (const TaskEntry& task : tasks) {
        // A row missing its name or command is left out. When two rows share a name, the later
        // row's command is the one kept.
        if (!task.name.isEmpty() && !task.command.isEmpty()) {
            scripts[toStd(task.name)] = toStd(task.command);
        }
    }
    // The whole "scripts" object is replaced, so a removed card's script disappears from the file;
    // an empty object is still written.
    file["scripts"] = std::move(scripts);

    const QString directory = directoryText.trimmed();
    Json sites = Json::object();
    for (const LaunchTargetEntry& target : targets) {
        // A launch target needs both a name and a domain to be written; the service is written as
        // it stands.
        if (!target.name.isEmpty() && !target.domain.isEmpty()) {
            sites[toStd(target.name)] = target.toJson();
        }
    }
    // With no directory and no sites left, the "vorn" key is removed rather than kept as an empty
    // object.
    if (directory.isEmpty() && sites.empty()) {
        file.erase("vorn");
        return;
    }
    // Only non-empty members go in, so "vorn" never holds an empty "directory" or "sites".
    Json section = Json::object();
    if (!directory.isEmpty()) {
        section["directory"] = toStd(directory);
    }
    if (!sites.empty()) {
        section["sites"] = std::move(sites);
    }
    file["vorn"] = std::move(section);
}

} // namespace

ProjectConfigForm::ProjectConfigForm(Project project, std::shared_ptr<ProjectService> projectService,
                                     std::function<void()> onCancel, SavedCallback onSaved, QWidget* parent)
    : FormFrame(Icons::Name::settings, QStringLiteral("Configure ") + project.name(), true, parent)
    , m_project(std::move(project))
    , m_projectService(std::move(projectService))
    , m_onCancel(std::move(onCancel))
    , m_onSaved(std::move(onSaved))
    , m_errorBox(new NoticeBox(NoticeBox::Kind::error, this))
    , m_reload(new QPushButton(QStringLiteral("Reload"), this))
    , m_tasks(new CardList(QStringLiteral("No tasks yet. Click + to add one."), this))
    , m_directory(new QLineEdit(this))
    , m_sites(new CardList(QStringLiteral("No sites yet. Click + to add one."), this))
    , m_save(primaryButton(QStringLiteral("Save"), this)) {
    setObjectName(QStringLiteral("projectConfigForm"));
    connect(header(), &FormHeader::closeClicked, this, [this]() { m_onCancel(); });
    // Shared by Enter in the directory field and the Save button.
    const auto save = [this]() { saveConfiguration(); };

    m_reload->setObjectName(QStringLiteral("reloadButton"));
    Style::setIcon(m_reload, Icons::Name::refresh, ColourRole::onSurface);
    connect(m_reload, &QPushButton::clicked, this, [this]() {
        AsyncUtils::startUnawaited(loadConfiguration(), QStringLiteral("Loading the configuration"));
    });
    // Reload sits inside the error box, and setLoadFailed shows it only after a failed load.
    m_errorBox->addAction(m_reload);

    auto* tasksHeader =
        new SectionHeader(Icons::Name::playArrow, QStringLiteral("Tasks"), QStringLiteral("Add task"), this);
    tasksHeader->addButton()->setObjectName(QStringLiteral("addTaskButton"));
    // A new blank task is added, then scrolled into view with the focus in its name field.
    connect(tasksHeader, &SectionHeader::addClicked, this, [this]() {
        revealAndFocus(addTask({}, {})->findChild<QLineEdit*>(QStringLiteral("taskNameField")));
    });
    m_tasks->setObjectName(QStringLiteral("taskList"));
    // The focus goes to this button when the last task card is removed.
    m_tasks->setAddButton(tasksHeader->addButton());

    m_directory->setObjectName(QStringLiteral("directoryField"));
    m_directory->setPlaceholderText(QStringLiteral("_site, public, or leave empty"));
    connect(m_directory, &QLineEdit::returnPressed, this, save);

    auto* sitesHeader = new SectionHeader(Icons::Name::upload, QStringLiteral("Sites"),
                                          QStringLiteral("Add launch target"), this);
    sitesHeader->addButton()->setObjectName(QStringLiteral("addSiteButton"));
    connect(sitesHeader, &SectionHeader::addClicked, this, [this]() {
        // A new launch target starts with the default service address filled in.
        revealAndFocus(addLaunchTarget({}, {}, AppConfig::defaultServiceUrl())
                           ->findChild<QLineEdit*>(QStringLiteral("siteNameField")));
    });
    m_sites->setObjectName(QStringLiteral("siteList"));
    m_sites->setAddButton(sitesHeader->addButton());

    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    connect(cancel, &QPushButton::clicked, this, [this]() { m_onCancel(); });
    m_save->setObjectName(QStringLiteral("saveButton"));
    connect(m_save, &QPushButton::clicked, this, save);

    QVBoxLayout* content = contentLayout();
    content->addWidget(m_errorBox);
    content->addWidget(tasksHeader);
    content->addWidget(m_tasks);
    content->addSpacing(8);
    content->addWidget(headingLabel(QStringLiteral("Uploaded Directory"), this));
    content->addWidget(
        mutedLabel(QStringLiteral("Directory to upload (e.g., \"_site\" for 11ty, \"public\" for "
                                  "Hugo). Leave empty to upload the entire project directory."),
                   this));
    auto* directoryRow = new QHBoxLayout;
    directoryRow->setSpacing(12);
    directoryRow->addWidget(fieldLabel(QStringLiteral("Directory"), m_directory, this), 0, Qt::AlignVCenter);
    directoryRow->addWidget(m_directory, 1);
    content->addLayout(directoryRow);
    content->addSpacing(8);
    content->addWidget(sitesHeader);
    content->addWidget(m_sites);
    content->addLayout(buttonRow({cancel, m_save}));
    content->addStretch();

    // The tab order is rebuilt whenever a card is added, removed or moved.
    connect(m_tasks, &CardList::cardsChanged, this, &ProjectConfigForm::updateTabOrder);
    connect(m_sites, &CardList::cardsChanged, this, &ProjectConfigForm::updateTabOrder);
    updateTabOrder();
    setBusy(true);
    AsyncUtils::startUnawaited(loadConfiguration(), QStringLiteral("Loading the configuration"));
}

// The card is parented to the list. Its remove connection belongs to the card's own button, so it
// goes away with the card.
CardRow* ProjectConfigForm::addTask(const QString& name, const QString& command) {
    auto* card = new TaskCard(
        TaskEntry::create(name, command),
        [this]() {
            AsyncUtils::startUnawaited(saveConfiguration(), QStringLiteral("Saving the configuration"));
        },
        m_tasks);
    connect(card->remove(), &QToolButton::clicked, this, [this, card]() { m_tasks->removeCard(card); });
    m_tasks->appendCard(card);
    return card;
}

CardRow* ProjectConfigForm::addLaunchTarget(const QString& name, const QString& domain,
                                            const QString& service) {
    auto* card = new SiteCard(
        LaunchTargetEntry::create(name, domain, service),
        [this]() {
            AsyncUtils::startUnawaited(saveConfiguration(), QStringLiteral("Saving the configuration"));
        },
        m_sites);
    connect(card->remove(), &QToolButton::clicked, this, [this, card]() { m_sites->removeCard(card); });
    m_sites->appendCard(card);
    return card;
}

// No error clears the box and enables Save. An error disables Save, and saveConfiguration also
// returns early while m_loadFailed is set, until a Reload succeeds.
void ProjectConfigForm::setLoadFailed(const std::optional<QString>& error) {
    m_loadFailed = error.has_value();
    m_errorBox->setMessage(error);
    m_reload->setVisible(m_loadFailed);
    m_save->setEnabled(!m_loadFailed);
    m_save->setToolTip(
        m_loadFailed ? QStringLiteral("package.json could not be read: reload it before saving") : QString());
}

// Runs when the form opens and again on every Reload.
QCoro::Task<> ProjectConfigForm::loadConfiguration() {
    QPointer<ProjectConfigForm> self(this);
    setBusy(true);
    std::optional<QString> failure;
    try {
        auto reading = ProjectService::readPackageJson(m_project.path());
        const Json file = co_await std::move(reading);
        if (!self) {
            co_return;
        }
        // Each list is replaced only once its part of the file was read whole; what the file holds past a
        // failure stays as the form had it.
        QList<std::pair<QString, QString>> scripts;
        // Scripts are collected first: a non-string value throws before m_tasks is cleared, so the
        // task rows stay as they were.
        if (const Json* object = JsonUtils::optionalObject(file, "scripts")) {
            for (const auto& [key, value] : object->items()) {
                if (!value.is_string()) {
                    throw TypeError(
                        QStringLiteral("type '%1' is not a subtype of type 'string' (script \"%2\")")
                            .arg(JsonUtils::typeName(value), toQString(key)));
                }
                scripts.append({toQString(key), toQString(value.get<std::string>())});
            }
        }
        m_tasks->clear();
        for (const auto& [name, command] : scripts) {
            addTask(name, command);
        }

        // The directory is set after the tasks and before the sites are parsed, so a bad site
        // leaves new tasks and a new directory beside the old site rows.
        const Json* section = JsonUtils::optionalObject(file, "vorn");
        m_directory->setText(section != nullptr
                                 ? JsonUtils::optionalString(*section, "directory").value_or(QString())
                                 : QString());

        QList<LaunchTargetEntry> targets;
        if (const Json* sites = section != nullptr ? JsonUtils::optionalObject(*section, "sites") : nullptr) {
            for (const auto& [key, value] : sites->items()) {
                // The ids come from addLaunchTarget; fromJson leaves the id empty.
                targets.append(LaunchTargetEntry::fromJson(toQString(key), value));
            }
        }
        m_sites->clear();
        for (const LaunchTargetEntry& target : targets) {
            addLaunchTarget(target.name, target.domain, target.service);
        }
    } catch (...) {
        // Any exception becomes the text shown in the error box.
        failure = currentErrorDisplayText();
    }
    if (!self) {
        co_return;
    }
    // A successful load passes no error, which also clears an earlier one and enables Save again.
    setLoadFailed(failure);
    setBusy(false);
    focusFirstField();
}

QCoro::Task<> ProjectConfigForm::saveConfiguration() {
    // Nothing happens during a load, during another save, or after a failed load.
    if (m_loadFailed || isBusy()) {
        co_return;
    }
    QPointer<ProjectConfigForm> self(this);
    setBusy(true);
    // The message left by a previous failed save is cleared.
    m_errorBox->setMessage(std::nullopt);

    // A save runs to its end even when the form is closed meanwhile: everything it needs is taken here.
    const Project project = m_project;
    const std::shared_ptr<ProjectService> service = m_projectService;
    const SavedCallback onSaved = m_onSaved;
    // The rows are copied in their current card order, which is the order they are merged in.
    const QList<TaskEntry> tasks = entriesOf<TaskCard>(m_tasks);
    const QList<LaunchTargetEntry> targets = entriesOf<SiteCard>(m_sites);
    const QString directory = m_directory->text();

    QString failure;
    try {
        // The file as it is now, not as it was when the form opened.
        auto reading = ProjectService::readPackageJson(project.path());
        Json file = co_await std::move(reading);
        // The merge edits only "scripts" and "vorn", so the other members of package.json are
        // written back unchanged.
        applyConfiguration(file, tasks, directory, targets);
        auto writing = ProjectService::writePackageJson(project.path(), file);
        co_await std::move(writing);
        auto reloading = service->reloadProject(project);
        const Result<Project> result = co_await std::move(reloading);
        // On success the form is left busy and the function returns; busy ends only on failure.
        if (result.isSuccess()) {
            // The hub puts the project in place and closes the form; it stays busy until then.
            auto reporting = onSaved(result.value());
            co_await std::move(reporting);
            co_return;
        }
        // A failed reload comes after the file was already written; only the message is shown.
        failure = *result.error();
    } catch (...) {
        failure = currentErrorDisplayText();
    }
    // With the form gone, the failure can only be logged.
    if (!self) {
        qCWarning(lcForms) << "Saving the configuration of" << project.path() << "failed:" << failure;
        co_return;
    }
    // The failure stays in the error box and busy ends, so the rows can be edited and saved again.
    m_errorBox->setMessage(failure);
    setBusy(false);
}

// The host key question: a launch to a server that the known hosts do not hold asks whether to trust its key.
#include "providers/project_provider.h"
#include "services/launch_job.h"

// The counter grows with each ask, so the smallest stamp is the oldest question: with stamps 3 and
// 5, the question stamped 3 is shown.
std::optional<HostKeyQuestion> ProjectProvider::hostKeyQuestion() const {
    const Launch* oldest = nullptr;
    for (const Launch& launch : m_launches) {
        if (launch.hostKeyQuestion && (oldest == nullptr || launch.hostKeyAskedAt < oldest->hostKeyAskedAt)) {
            oldest = &launch;
        }
    }
    return oldest != nullptr ? oldest->hostKeyQuestion : std::nullopt;
}

// An answer to a question the launch no longer holds is ignored, which covers stale or repeated
// answers. The question is cleared even when the job is already gone.
void ProjectProvider::answerHostKey(const HostKeyQuestion& question, bool trust) {
    const auto it = m_launches.find(question.launchKey);
    if (it == m_launches.end() || it->hostKeyQuestion != question) {
        return;
    }
    it->hostKeyQuestion.reset();
    if (it->job) {
        it->job->answerHostKey(trust);
    }
    notify();
}

// Asks from a launch the hub no longer tracks are dropped. The stamp is pre-incremented, so the
// first question gets 1.
void ProjectProvider::askHostKey(const QString& launchKey, const QString& host, const QString& fingerprint) {
    const auto it = m_launches.find(launchKey);
    if (it == m_launches.end()) {
        return;
    }
    it->hostKeyQuestion = HostKeyQuestion{launchKey, host, fingerprint};
    it->hostKeyAskedAt = ++m_hostKeyQuestionCount;
    notify();
}

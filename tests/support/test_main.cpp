#include <QApplication>
#include <gtest/gtest.h>

// Every test executable runs inside one QApplication (offscreen), so widgets, timers, processes and network
// replies all have the event loop they expect.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("master-vorn-tests"));
    QApplication::setOrganizationName(QStringLiteral("MasterVornTests"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

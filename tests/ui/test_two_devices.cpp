// Two devices, each the whole application in a process of its own with its own data folder and
// device port, against a tandrel-devnet process, on an X display: the first is made owner with
// "create-network", then admits the second by the code the second shows. Within ten seconds
// each main page lists the other. Pictures of both windows go to test-artifacts/main_page.

#include "tests/ui/driven_devices.h"
#include "tests/ui/ui_test_support.h"

#include <QTemporaryDir>

class TestTwoDevices : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QProcess m_devnet;
    QProcessEnvironment m_env;

    QString shot(const QString& name) const { return QDir(artifactsFolder("main_page")).filePath(name); }

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != "xcb")
            QSKIP("needs an X display: run through CTest (run_under_xvfb.sh)");
        QVERIFY(m_dir.isValid());
        QString failure;
        m_env = startDevnet(m_devnet, m_dir.filePath("devnet"), failure);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
    void cleanupTestCase() { stopDevnet(m_devnet); }

    void ownerAdmitsAMemberAndBothListEachOther()
    {
        DrivenDevice ann("Ann's device", m_dir.filePath("ann"), m_env);
        DrivenDevice bob("Bob's device", m_dir.filePath("bob"), m_env);

        // The first device becomes the owner of a new network with the code it shows.
        const QString annCode = ann.ask("join Ann");
        QVERIFY2(annCode.startsWith("code "), qPrintable(annCode));
        QCOMPARE(QProcess::execute(DEVNET_BINARY, {"create-network", "--state", m_dir.filePath("devnet"), "--name",
                                                   "Home", "--code", annCode.mid(5)}),
                 0);
        QCOMPARE(ann.ask("wait-shell"), QString("ok"));
        QCOMPARE(ann.list("rows"), QStringList{"You | Ann - Owner | 1 device"});
        QCOMPARE(ann.ask("shot " + shot("owner.png")), QString("ok"));

        // The second shows its code; the owner types it under "New User".
        const QString bobCode = bob.ask("join Bob");
        QVERIFY2(bobCode.startsWith("code "), qPrintable(bobCode));
        QCOMPARE(ann.ask("new-user"), QString("ok"));
        QCOMPARE(ann.ask("type " + QString(bobCode.mid(5)).remove('-')), QString("ok"));
        QCOMPARE(ann.ask("shot " + shot("new_member_sheet.png")), QString("ok"));
        QCOMPARE(ann.ask("confirm"), QString("ok"));
        QElapsedTimer sinceConfirm;
        sinceConfirm.start();

        const QStringList annSees{"You | Ann - Owner | 1 device", "Bob | Member | 1 device"};
        const QStringList bobSees{"You | Bob - Member | 1 device", "Ann | Owner | 1 device"};
        // Each process waits for its own rows; the other goes on meanwhile.
        const QStringList annRows = ann.rowsOnceThey(annSees, 10000 - sinceConfirm.elapsed());
        const QStringList bobRows = bob.rowsOnceThey(bobSees, 10000 - sinceConfirm.elapsed());
        qInfo("both lists complete %lld ms after \"Confirm\"", qint64(sinceConfirm.elapsed()));
        QCOMPARE(annRows, annSees);
        QCOMPARE(bobRows, bobSees);
        QVERIFY(sinceConfirm.elapsed() <= 10000);
        QCOMPARE(ann.ask("shot " + shot("owner_with_member.png")), QString("ok"));
        QCOMPARE(bob.ask("shot " + shot("member.png")), QString("ok"));
    }

};

QTEST_MAIN(TestTwoDevices)
#include "test_two_devices.moc"

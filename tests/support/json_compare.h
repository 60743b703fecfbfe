#pragma once

#include "core/common/json.h"

#include <QTest>

// JSON values compare by their text, which also shows both sides when they differ.
#define JCOMPARE(actual, expected) \
    QCOMPARE(QString::fromStdString(OJson(actual).dump()), QString::fromStdString(OJson(expected).dump()))

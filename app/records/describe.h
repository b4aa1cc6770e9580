#pragma once

#include <QString>

#include "kovrel/cloud/value.h"

namespace kovrel::app::records {

// A record's values as a console line shows them: {away_time: 5, crossDomainMessaging: true}.
QString describe(const cloud::Value& value);

}  // namespace kovrel::app::records

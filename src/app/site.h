#pragma once

#include "account/site.h"

namespace quorvane::app {

// The site address lives with the account code, which every site call goes through.
using account::BUILT_IN_SITE_URL;
using account::site_base_url;
using account::site_base_url_from;

}  // namespace quorvane::app

#pragma once
// Filled in by the application-shell work.

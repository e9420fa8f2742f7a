/*
 * qbsupp.h: the whole interface of libqbsupp_r.  Include this, or the one
 * header of the family a source needs.
 */
#ifndef QBSUPP_QBSUPP_H
#define QBSUPP_QBSUPP_H

#include "qbsupp/calendar.h"
#include "qbsupp/common.h"
#include "qbsupp/connstr.h"
#include "qbsupp/cursor.h"
#include "qbsupp/diag.h"
#include "qbsupp/eval.h"
#include "qbsupp/functions.h"
#include "qbsupp/hash.h"
#include "qbsupp/interval.h"
#include "qbsupp/list.h"
#include "qbsupp/longdata.h"
#include "qbsupp/memory.h"
#include "qbsupp/numeric.h"
#include "qbsupp/odbc_types.h"
#include "qbsupp/parsetree.h"
#include "qbsupp/profile.h"
#include "qbsupp/strfunc.h"
#include "qbsupp/threads.h"
#include "qbsupp/trace.h"
#include "qbsupp/value.h"
#include "qbsupp/value_compare.h"
#include "qbsupp/value_store.h"
#include "qbsupp/value_text.h"

#endif /* QBSUPP_QBSUPP_H */

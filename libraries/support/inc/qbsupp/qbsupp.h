/*
 * qbsupp.h: the whole interface of libqbsupp_r.  Include this, or the one
 * header of the family a source needs.
 */
#ifndef QBSUPP_QBSUPP_H
#define QBSUPP_QBSUPP_H

#include "qbsupp/common.h"
#include "qbsupp/odbc_types.h"
#include "qbsupp/threads.h"
#include "qbsupp/memory.h"
#include "qbsupp/list.h"
#include "qbsupp/hash.h"
#include "qbsupp/strfunc.h"
#include "qbsupp/diag.h"
#include "qbsupp/connstr.h"
#include "qbsupp/eval.h"
#include "qbsupp/cursor.h"
#include "qbsupp/value.h"
#include "qbsupp/parsetree.h"

#endif /* QBSUPP_QBSUPP_H */

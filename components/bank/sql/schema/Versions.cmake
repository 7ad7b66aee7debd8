# SPDX-License-Identifier: Apache-2.0
# The central database's schema: one line per version, in order. Migrate runs a version's files
# in the order listed here, in one transaction, then records the version in tawqi_schema; a file
# named NAME.postgres.sql runs only on PostgreSQL, NAME.sqlite.sql only on SQLite, any other
# NAME.sql on both. In the files, {id} and {blob} stand for each engine's spelling of an identity
# key and of bytes. `tawqi-admin schema` prints what this makes for an engine.
#
# A version that has been released is never edited: a change is a new version, a new line here
# with files of its own (NNN-what.sql, NNN being the version), and kNewestSchemaVersion raised to
# it. save-signature.postgres.sql is the save function as versions 2 and 4 made it, and stays so;
# a version that makes the function anew does so in a file of its own. Version 2 once made
# Sg_Version BIGINT in every database; it now does so only where the table is empty, for the
# change writes every stored picture again: a database keeps whichever type it got.
tawqi_schema_version(1 001-first-schema.sql)
tawqi_schema_version(2 002-trust.sql 002-trust.sqlite.sql 002-trust.postgres.sql
  save-signature.postgres.sql 002-trust-grants.postgres.sql)
tawqi_schema_version(3 003-core-feed.sql)
# The server's save finds a person's newest version in the index.
tawqi_schema_version(4 save-signature.postgres.sql)
# An insert never takes a stored signature's place (SQLite); the server reads the size limit
# as the desks do.
tawqi_schema_version(5 005-no-replace.sqlite.sql 005-sign-size.postgres.sql
  005-save-signature.postgres.sql)
# The save commits on its own, claims its id first, and a probe learns its outcome.
tawqi_schema_version(6 006-save-once.postgres.sql)
# On a server a clerk reads what a desk shows, with no large objects, temporary tables or
# strangers; the embedded failed sign-ins are kept a day.
tawqi_schema_version(7 007-desk-reads.postgres.sql 007-sign-in-failures.sqlite.sql)
# On a server a save's argument is bounded before it is read, kinds and applications are the
# bank's, and a clerk's saves are bounded per minute.
tawqi_schema_version(8 008-save-bounds.postgres.sql)
# Four eyes: every stored version's steps, append-only; a pending version is not on file.
tawqi_schema_version(9 009-four-eyes.sql 009-four-eyes.sqlite.sql 009-four-eyes.postgres.sql)
# What the feed last wrote of each account and agent, for a nightly import's unchanged rows.
tawqi_schema_version(10 010-feed-digests.sql 010-feed-digests.sqlite.sql
  010-feed-digests.postgres.sql)

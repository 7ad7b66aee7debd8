-- SPDX-License-Identifier: Apache-2.0
-- 5: the server reads the size limit as the desks do, on PostgreSQL; the save function then
-- reads it so (save-signature.postgres.sql).
-- The size limit in whole kilobytes, read from its stored text as the program reads a number:
-- blanks, tabs and line feeds anywhere are skipped, then come &H or &O digits, or a decimal
-- number with its exponent, up to the first character that is not part of it. Under 30, no
-- number, or one too large for the program reads as 30; a limit past any picture as 10^12.
CREATE FUNCTION tawqi_sign_size_kb(p_text TEXT) RETURNS BIGINT LANGUAGE plpgsql IMMUTABLE AS $f$
DECLARE
    t TEXT := translate(COALESCE(p_text, ''), E' \t\n', '');
    number TEXT;
    whole TEXT;
    fraction TEXT;
    exponent TEXT;
    significant TEXT;
    base INTEGER;
    magnitude INTEGER;
    v NUMERIC := 0;
    f DOUBLE PRECISION;
BEGIN
    IF t ~ '^&[HhOo]' THEN
        IF t ~ '^&[Hh]' THEN
            base := 16;
            significant := substring(t FROM '^&.([0-9A-Fa-f]+)');
        ELSE
            base := 8;
            significant := substring(t FROM '^&.([0-7]+)');
        END IF;
        significant := ltrim(COALESCE(significant, ''), '0');
        -- Far more bits than a double's range: the program's overflow.
        IF length(significant) > 400 THEN
            RETURN 30;
        END IF;
        FOR i IN 1 .. length(significant) LOOP
            v := v * base + (strpos('0123456789abcdef', lower(substr(significant, i, 1))) - 1);
        END LOOP;
    ELSE
        number := substring(t FROM '^([+-]?(?:[0-9]+[.]?[0-9]*|[.][0-9]+))');
        IF number IS NULL OR number LIKE '-%' THEN
            RETURN 30;
        END IF;
        exponent := substring(t FROM '^[+-]?(?:[0-9]+[.]?[0-9]*|[.][0-9]+)[eE]([+-]?[0-9]+)');
        whole := ltrim(substring(number FROM '^[+]?([0-9]*)'), '0');
        fraction := COALESCE(substring(number FROM '[.]([0-9]*)$'), '');
        -- 0.significant x 10^magnitude, the magnitude that of the leading digit.
        IF whole <> '' THEN
            significant := whole || fraction;
            magnitude := length(whole);
        ELSE
            significant := ltrim(fraction, '0');
            magnitude := length(significant) - length(fraction);
        END IF;
        IF significant = '' THEN
            RETURN 30;
        END IF;
        IF exponent IS NOT NULL THEN
            IF length(ltrim(ltrim(exponent, '+-'), '0')) > 6 THEN
                RETURN 30;  -- far past a double's range, or far under 30
            END IF;
            magnitude := magnitude + exponent::INTEGER;
        END IF;
        IF magnitude > 310 OR magnitude < 1 THEN
            RETURN 30;  -- beyond a double, or under 1
        END IF;
        v := ('0.' || significant || 'e' || magnitude)::NUMERIC;
    END IF;
    BEGIN
        f := v::DOUBLE PRECISION;
    EXCEPTION WHEN numeric_value_out_of_range THEN
        RETURN 30;
    END;
    IF NOT f >= 30 THEN
        RETURN 30;
    END IF;
    RETURN floor(least(f, 1e12))::BIGINT;
END
$f$;

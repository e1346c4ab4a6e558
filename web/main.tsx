// Entry module of the page.
import { bootApp } from './shell/boot';

bootApp();
